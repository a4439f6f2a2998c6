import { useState } from 'preact/hooks';
import {
  translator,
  state,
  engineCommand,
  failureOf,
  request,
  send,
  engineBusy,
  engineBusySince,
  engineSteps,
  NO_ANSWER_MS,
  type EngineStep,
} from '../store';
import type { Backend, ContextMode, LanguageChangedMsg, LitellmConfiguredMsg, ServerMessage } from '../protocol';
import {
  CONTEXT_DEFAULTS,
  COUNT_MEMBERS,
  MOST_COUNT,
  litellmRequest,
  type CountMember,
  type LitellmFields,
} from '../llmSettings';
import { languageLabel } from '../languages';
import type { Failure } from '../hints';
import { ErrorText, LangSelect, Notice, Spinner, useId, useNow } from './common';
import { confirmGlobalChange } from './commands';
import { ApertiumSection, useApertiumMarks } from './Apertium';

const ENGINES: ReadonlyArray<{ id: Backend; name: string }> = [
  { id: 'google', name: 'Google' },
  { id: 'litellm', name: 'LLM service' },
  { id: 'offline', name: 'Offline model' },
  { id: 'apertium', name: 'Apertium' },
];

interface EngineNote {
  backend: Backend;
  text: string;
  server?: Failure; // the server's refusal, its text verbatim
}

export function EnginesPanel() {
  const tr = translator.value;
  const busy = engineBusy.value;
  const [note, setNote] = useState<EngineNote | null>(null);

  const now = useNow(!!busy);
  const run = async (label: string, f: () => Promise<void>) => {
    engineBusy.value = label;
    engineBusySince.value = Date.now();
    setNote(null);
    try {
      await f();
    } catch (e) {
      setNote({ backend: 'google', text: '', server: failureOf(e) });
    } finally {
      engineBusy.value = null;
    }
  };

  const load = (b: Backend, name: string) =>
    run(`Loading ${name}…`, async () => {
      try {
        const r = await engineCommand('load_translator', b);
        if (!r.success)
          setNote({
            backend: b,
            text: `Loading ${name} was refused${r.error ? ':' : '; see the terminal where Pagewright runs.'}`,
            server: r.error ? { text: r.error, code: r.code, reply: 'translator_status', engine: b } : undefined,
          });
      } catch (e) {
        setNote({ backend: b, text: `Loading ${name} failed.`, server: { ...failureOf(e), engine: b } });
      }
    });
  const unload = (b: Backend, name: string) =>
    run(`Unloading ${name}…`, async () => {
      try {
        const r = await engineCommand('unload_translator', b);
        if (!r.success)
          setNote({
            backend: b,
            text:
              tr?.active === b
                ? `${name} is the active engine: make another engine active first.`
                : `${name} is not loaded.`,
          });
      } catch (e) {
        setNote({ backend: b, text: `Unloading ${name} failed.`, server: { ...failureOf(e), engine: b } });
      }
    });
  const activate = (b: Backend, name: string) => {
    if (!confirmGlobalChange(`Making ${name} the active engine`)) return;
    return run(`Activating ${name}…`, async () => {
      try {
        const r = await engineCommand('set_translator', b);
        if (!r.success) setNote({ backend: b, text: `${name} is not loaded: load it first.` });
      } catch (e) {
        setNote({ backend: b, text: `Activating ${name} failed.`, server: { ...failureOf(e), engine: b } });
      }
    });
  };

  return (
    <div class="panel-section engines">
      <h3>Engines</h3>
      {!tr ? <p class="muted">Reading the engine status…</p> : null}
      {busy ? (
        <p class="busy" role="status">
          <Spinner /> {busy} <span class="muted">(other actions still work)</span>
        </p>
      ) : null}
      {busy && now - engineBusySince.value > NO_ANSWER_MS ? (
        <Notice tone="warn">
          No answer from the server yet. Loading a large offline model can take a while; see the terminal where
          Pagewright runs.
        </Notice>
      ) : null}
      <table class="engine-table">
        <caption class="sr-only">Translation engines</caption>
        <thead>
          <tr>
            <th scope="col">Engine and state</th>
            <th scope="col">Actions</th>
          </tr>
        </thead>
        <tbody>
          {ENGINES.map((e) => {
            const loaded = !!tr?.loaded.includes(e.id);
            const active = tr?.active === e.id;
            return (
              <tr key={e.id} data-engine={e.id}>
                <th scope="row">
                  <div class="engine-name-cell">{e.name}</div>
                  <span class={`badge ${active ? 'active' : loaded ? 'loaded' : 'unloaded'}`}>
                    <span aria-hidden="true">{active ? '● ' : loaded ? '○ ' : '· '}</span>
                    {active ? 'Active' : loaded ? 'Loaded' : 'Not loaded'}
                  </span>
                </th>
                <td>
                  <div class="engine-actions">
                    <button
                      type="button"
                      disabled={!!busy || !tr}
                      onClick={() => load(e.id, e.name)}
                      aria-label={`Load ${e.name}`}
                    >
                      Load
                    </button>
                    <button
                      type="button"
                      disabled={!!busy || !tr}
                      onClick={() => unload(e.id, e.name)}
                      aria-label={`Unload ${e.name}`}
                    >
                      Unload
                    </button>
                    <button
                      type="button"
                      disabled={!!busy || !tr || active}
                      onClick={() => activate(e.id, e.name)}
                      aria-label={`Make ${e.name} active`}
                    >
                      Make active
                    </button>
                  </div>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {note ? (
        <div class="engine-note" role="alert">
          {note.text ? <Notice tone="warn">{note.text}</Notice> : null}
          {note.server ? <ErrorText {...note.server} /> : null}
        </div>
      ) : null}
      <GlobalPair />
      <ApertiumSection />
      <LitellmForm />
    </div>
  );
}

function GlobalPair() {
  const tr = translator.value;
  const [src, setSrc] = useState<string | null>(null);
  const [tgt, setTgt] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const source = src ?? tr?.source ?? 'auto';
  const target = tgt ?? tr?.target ?? 'en';
  const marks = useApertiumMarks(tr?.active, source, target);
  const apply = async (s: string, t: string) => {
    if (!confirmGlobalChange('Changing the language pair')) return;
    setBusy(true);
    setError(null);
    try {
      await request(
        { type: 'change_language', source_lang: s, target_lang: t },
        (m: ServerMessage): m is LanguageChangedMsg => m.type === 'language_changed',
      );
      setSrc(null);
      setTgt(null);
    } catch (e) {
      setError((e as Error).message);
    } finally {
      setBusy(false);
    }
  };
  return (
    <section class="global-pair" aria-labelledby="pair-heading">
      <h4 id="pair-heading">Language pair for text and book jobs</h4>
      <p class="current">
        Now: <strong>{tr ? `${languageLabel(tr.source)} → ${languageLabel(tr.target)}` : '…'}</strong>
      </p>
      <div class="pair">
        <LangSelect label="From" role="source" value={source} onChange={setSrc} {...marks.source} />
        <LangSelect label="To" role="target" value={target} onChange={setTgt} {...marks.target} />
      </div>
      {marks.note}
      <div class="actions">
        <button
          type="button"
          class="primary"
          disabled={busy || !tr || (source === tr.source && target === tr.target)}
          onClick={() => apply(source, target)}
        >
          Apply pair
        </button>
        <button
          type="button"
          disabled={busy || !tr || tr.source === 'auto'}
          onClick={() => tr && apply(tr.target, tr.source)}
        >
          Swap
        </button>
        {busy ? <Spinner label="Changing the pair" /> : null}
      </div>
      <Notice tone="warn">
        The pair applies to all new and running text and book jobs, of every open page, from their next chunk on.
      </Notice>
      {error ? <ErrorText text={error} /> : null}
    </section>
  );
}

const CONTEXT_MODES: ReadonlyArray<{ id: ContextMode; label: string; help: string }> = [
  {
    id: 'page',
    label: 'Whole page / chunk with context',
    help: 'A manga page, or a chunk of a book or text file, goes in one request with the text before it.',
  },
  { id: 'bubble', label: 'Each text alone', help: 'Every bubble, line or segment goes in a request of its own.' },
];

const COUNT_FIELDS: Record<CountMember, { label: string; help: string }> = {
  context_pages: {
    label: 'Earlier pages as context',
    help: 'In a manga folder run, how many earlier pages each page is sent with.',
  },
  context_tokens: { label: 'Context budget (tokens)', help: 'At most this much earlier text goes with a request.' },
  chunk_segments: {
    label: 'Segments per request',
    help: 'How many segments of a book or text file one request holds.',
  },
};

function LitellmForm() {
  // Untouched fields show the stored settings as the server reads them back.
  const stored = state.value.litellmConfig;
  const [modelEdit, setModel] = useState<string | null>(null);
  const [baseEdit, setBase] = useState<string | null>(null);
  const [key, setKey] = useState('');
  const model = modelEdit ?? stored?.model ?? '';
  const base = baseEdit ?? stored?.api_base ?? '';
  const keyStored = !!stored?.has_api_key;
  const steps = engineSteps.value;
  const busy = engineBusy.value;
  const mId = useId('llm-model');
  const bId = useId('llm-base');
  const kId = useId('llm-key');
  const cId = useId('llm-context');
  const [modeEdit, setMode] = useState<ContextMode | null>(null);
  const [countEdits, setCounts] = useState<Partial<Record<CountMember, string>>>({});
  const fields: LitellmFields = {
    model,
    apiKey: key,
    apiBase: base,
    mode: modeEdit ?? stored?.context_mode,
    counts: {},
  };
  for (const m of COUNT_MEMBERS) {
    const v = countEdits[m] ?? stored?.[m]?.toString();
    if (v !== undefined) fields.counts[m] = v;
  }
  const planned = litellmRequest(fields);

  const save = async () => {
    const configure = planned.msg;
    if (!configure || !confirmGlobalChange('Reloading the LLM service')) return;
    const tr = state.value.translator;
    const plan: EngineStep[] = [{ label: 'Save settings', state: 'pending' }];
    const loaded = !!tr?.loaded.includes('litellm');
    const active = tr?.active === 'litellm';
    if (loaded && active) plan.push({ label: 'Make Google active', state: 'pending' });
    if (loaded) plan.push({ label: 'Unload LLM service', state: 'pending' });
    plan.push({ label: 'Load LLM service', state: 'pending' }, { label: 'Make LLM service active', state: 'pending' });
    engineSteps.value = plan;
    engineBusy.value = 'Saving and reloading the LLM service…';
    engineBusySince.value = Date.now();
    const mark = (i: number, st: EngineStep['state'], error?: Failure) => {
      engineSteps.value = engineSteps.value.map((s, k) => (k === i ? { ...s, state: st, error } : s));
    };
    let i = 0;
    const step = async (f: () => Promise<Failure | null>) => {
      mark(i, 'running');
      let err: Failure | null;
      try {
        err = await f();
      } catch (e) {
        err = failureOf(e);
      }
      mark(i, err ? 'failed' : 'done', err ?? undefined);
      i++;
      if (err) throw new Error(err.text);
    };
    try {
      await step(async () => {
        const r = await request(
          configure,
          (m: ServerMessage): m is LitellmConfiguredMsg => m.type === 'litellm_configured',
        );
        return r.success ? null : { text: r.error || 'The settings were not saved', code: r.code, reply: r.type };
      });
      // The key is sent once and never kept or shown in this page; the form
      // shows the stored settings again.
      setKey('');
      setModel(null);
      setBase(null);
      setMode(null);
      setCounts({});
      send({ type: 'get_litellm_config' });
      const command = async (kind: Parameters<typeof engineCommand>[0], b: Backend, refusal: string) => {
        const r = await engineCommand(kind, b);
        return r.success ? null : { text: r.error || refusal, code: r.code, reply: 'translator_status' as const };
      };
      if (loaded && active) await step(() => command('set_translator', 'google', 'Google could not be made active'));
      if (loaded) await step(() => command('unload_translator', 'litellm', 'The LLM service could not be unloaded'));
      await step(() => command('load_translator', 'litellm', 'Loading was refused'));
      await step(() => command('set_translator', 'litellm', 'The LLM service is not loaded'));
    } catch {
      // The failed step shows its text.
    } finally {
      engineBusy.value = null;
    }
  };

  return (
    <section class="litellm" aria-labelledby="llm-heading">
      <h4 id="llm-heading">LLM service</h4>
      <p class="help">
        {stored
          ? stored.model
            ? 'The fields show the settings stored on the server.'
            : 'No settings are stored yet.'
          : 'Reading the stored settings…'}{' '}
        The API key goes to the server's keyring and is never shown again.
      </p>
      <div class="field">
        <label for={mId}>Model</label>
        <input
          id={mId}
          type="text"
          value={model}
          placeholder="openai/gpt-4o"
          list="llm-models"
          autocomplete="off"
          spellcheck={false}
          onInput={(e) => setModel((e.target as HTMLInputElement).value)}
        />
        <datalist id="llm-models">
          <option value="openai/gpt-4o" />
          <option value="openrouter/auto" />
          <option value="ollama/llama3" />
        </datalist>
        <div class="help">For example openai/gpt-4o, openrouter/auto, ollama/llama3</div>
      </div>
      <div class="field">
        <label for={bId}>API base (optional)</label>
        <input
          id={bId}
          type="url"
          value={base}
          placeholder="http://127.0.0.1:8000/v1"
          autocomplete="off"
          spellcheck={false}
          onInput={(e) => setBase((e.target as HTMLInputElement).value)}
        />
      </div>
      <div class="field">
        <div class="label-row">
          <label for={kId}>API key</label>
          {keyStored ? (
            <span class="badge loaded" data-testid="key-stored">
              <span aria-hidden="true">🔒 </span>key stored
            </span>
          ) : null}
        </div>
        <input
          id={kId}
          type="password"
          value={key}
          autocomplete="new-password"
          placeholder={keyStored ? 'type the key again to keep one' : ''}
          aria-describedby={`${kId}-help`}
          onInput={(e) => setKey((e.target as HTMLInputElement).value)}
        />
        <div class="help" id={`${kId}-help`}>
          {keyStored && !key
            ? 'Saving sends all three settings: with this field empty, the stored key is removed.'
            : 'Leave empty for services that need no key.'}
        </div>
      </div>
      <fieldset class="llm-context">
        <legend>Context</legend>
        <p class="help">These settings apply to the offline model too.</p>
        {CONTEXT_MODES.map((o) => (
          <label key={o.id}>
            <input
              type="radio"
              name={`${cId}-mode`}
              checked={(fields.mode ?? CONTEXT_DEFAULTS.context_mode) === o.id}
              onChange={() => setMode(o.id)}
            />{' '}
            {o.label}
            <span class="help option-help">{o.help}</span>
          </label>
        ))}
        {COUNT_MEMBERS.map((m) => {
          const id = `${cId}-${m}`;
          const bad = planned.invalid.includes(m);
          return (
            <div class="field count" key={m}>
              <label for={id}>{COUNT_FIELDS[m].label}</label>
              <input
                id={id}
                type="number"
                min={1}
                max={MOST_COUNT}
                step={1}
                value={fields.counts[m] ?? ''}
                placeholder={String(CONTEXT_DEFAULTS[m])}
                aria-invalid={bad}
                aria-describedby={`${id}-help`}
                onInput={(e) => setCounts({ ...countEdits, [m]: (e.target as HTMLInputElement).value })}
              />
              <div class={`help${bad ? ' field-problem' : ''}`} id={`${id}-help`}>
                {bad ? `A whole number from 1 to ${MOST_COUNT.toLocaleString()}.` : COUNT_FIELDS[m].help}
              </div>
            </div>
          );
        })}
      </fieldset>
      <div class="actions">
        <button type="button" class="primary" disabled={!!busy || !model.trim() || !planned.msg} onClick={save}>
          Save &amp; reload
        </button>
      </div>
      {steps.length ? (
        <ol class="steps" aria-label="Save and reload steps">
          {steps.map((s, k) => (
            <li key={k} class={`step ${s.state}`}>
              <span aria-hidden="true">
                {s.state === 'done' ? '✓' : s.state === 'failed' ? '✕' : s.state === 'running' ? '▶' : '·'}{' '}
              </span>
              {s.label}
              <span class="sr-only"> ({s.state})</span>
              {s.error ? <ErrorText {...s.error} /> : null}
            </li>
          ))}
        </ol>
      ) : null}
    </section>
  );
}

export function sendStatusRequest(): void {
  send({ type: 'get_translator_status' });
}

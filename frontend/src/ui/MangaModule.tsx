// The manga module in the Manga tab: load and unload, the steps of a load, and a
// failed load's text with the model files it names.
import { useState } from 'preact/hooks';
import { state, send } from '../store';
import { prefs } from '../prefs';
import { LOAD_STEPS, loadSteps, modelPathsIn, splitAt } from '../manga';
import { hintFor } from '../hints';
import type { ErrorCode, MangaEngines } from '../protocol';
import { LangSelect, Notice, useId } from './common';
import { batchRunning } from './MangaPanel';

const STATE_ICON: Record<string, string> = {
  unloaded: '○',
  loading: '◐',
  ready: '●',
  running: '▶',
  unloading: '◑',
  error: '✕',
};
const STEP_ICON = { pending: '○', running: '◐', done: '✓', failed: '✕' } as const;

function formatTime(t: string | number | null): string {
  if (t === null || t === '' || t === 0) return '–';
  const d = typeof t === 'number' ? new Date(t < 1e12 ? t * 1000 : t) : new Date(t);
  return isNaN(d.getTime()) ? String(t) : d.toLocaleString();
}

export function MangaModuleSection() {
  const m = state.value.manga;
  const events = state.value.mangaEvents;
  const steps = loadSteps(m, events);
  const [ocrLang, setOcrLang] = useState<string>('');
  const batch = batchRunning();
  const st = m?.state ?? 'unknown';
  const busy = st === 'loading' || st === 'unloading';
  const showSteps = st === 'loading' || st === 'error' || st === 'ready' || st === 'running';
  const errId = useId('manga-error');
  return (
    <section class="panel-section manga-module" aria-labelledby="manga-module-heading">
      <h3 id="manga-module-heading">Manga module</h3>
      <p>
        <span class={`chip manga-state state-${st}`} data-testid="manga-state">
          <span aria-hidden="true">{STATE_ICON[st] ?? '?'} </span>
          {st === 'unknown' ? 'Unknown' : st[0].toUpperCase() + st.slice(1)}
        </span>
      </p>
      {showSteps ? (
        <ol class="stepper" aria-label="Load steps">
          {LOAD_STEPS.map((s, i) => (
            <li key={s.step} class={`step-${steps[i]}`} aria-current={steps[i] === 'running' ? 'step' : undefined}>
              <span aria-hidden="true">{STEP_ICON[steps[i]]} </span>
              {s.label}
              <span class="sr-only">: {steps[i]}</span>
            </li>
          ))}
        </ol>
      ) : null}
      {events.length && busy ? (
        <p class="muted" aria-live="polite">
          {events[events.length - 1].message}
        </p>
      ) : null}
      {m?.state === 'error' && m.error ? <LoadError text={m.error} code={m.code} id={errId} /> : null}
      {m && m.loaded_components.length ? (
        <p>
          Loaded:{' '}
          {m.loaded_components.map((c, i) => (
            <span key={c}>
              {i ? ', ' : ''}
              <code>{c}</code>
            </span>
          ))}
        </p>
      ) : null}
      {m && (m.state === 'ready' || m.state === 'running') ? (
        <p class="muted">
          Loaded at {formatTime(m.loaded_at)} · last used {formatTime(m.last_used_at)}
          {m.translator_backend ? ` · engine ${m.translator_backend}` : ''}
        </p>
      ) : null}
      {m?.engines && (m.state === 'ready' || m.state === 'running') ? <Engines engines={m.engines} /> : null}
      {m && (m.state === 'ready' || m.state === 'running') && !m.translator_ready ? (
        <Notice tone="warn">The active engine is not loaded; pages will be refused. Load it in Engines.</Notice>
      ) : null}
      {m && m.active_jobs.length ? (
        <div>
          <h4>Active jobs</h4>
          <ul class="active-jobs">
            {m.active_jobs.map((j) => (
              <li key={j.job_id}>
                {j.file_path || 'inline page'} — {j.stage}
                {j.cancel_requested ? ' (cancel requested)' : ''}
              </li>
            ))}
          </ul>
        </div>
      ) : null}
      <div class="row">
        <LangSelect
          label="OCR language"
          role="source"
          value={ocrLang || prefs.value.mangaSource}
          onChange={setOcrLang}
        />
      </div>
      <div class="actions">
        <button
          type="button"
          class="primary"
          disabled={busy || st === 'ready' || st === 'running'}
          aria-describedby={st === 'error' ? errId : undefined}
          onClick={() =>
            send({
              type: 'load_manga_module',
              ocr_lang: ocrLang || prefs.value.mangaSource,
              source_lang: prefs.value.mangaSource,
              target_lang: prefs.value.mangaTarget,
            })
          }
        >
          {st === 'loading' ? 'Loading…' : 'Load'}
        </button>
        <button
          type="button"
          disabled={!!batch || busy || st === 'unloaded' || !m}
          title={batch ? 'A folder batch is running' : undefined}
          onClick={() => send({ type: 'unload_manga_module' })}
        >
          {batch ? 'Unload (a folder batch is running)' : st === 'unloading' ? 'Unloading…' : 'Unload'}
        </button>
      </div>
    </section>
  );
}

// The models the load chose; the built-in inpainter cleans when no learned one is placed.
function Engines({ engines }: { engines: MangaEngines }) {
  const named = (label: string, name: string | null) =>
    name ? (
      <>
        {label} <code>{name}</code>
      </>
    ) : null;
  const parts = [named('Detector', engines.detector), named('OCR', engines.ocr)].filter((p) => p !== null);
  return (
    <p class="muted" data-testid="manga-engines">
      {parts.map((p, i) => (
        <span key={i}>
          {p}
          {' · '}
        </span>
      ))}
      {engines.inpainter ? named('Inpainter', engines.inpainter) : 'Built-in inpainter (no learned one placed)'}
    </p>
  );
}

function LoadError({ text, code, id }: { text: string; code?: ErrorCode; id: string }) {
  const parts = splitAt(text, modelPathsIn(text));
  const hint = hintFor(code, 'manga_module_status');
  return (
    <div class="error-text load-error" id={id} role="alert">
      <span class="icon" aria-hidden="true">
        ⚠
      </span>
      <div>
        <div class="server-text">
          {parts.map((p, i) => (p.code ? <code key={i}>{p.text}</code> : <span key={i}>{p.text}</span>))}
        </div>
        <div class="hint">
          {splitAt(hint, ['models/README.md']).map((p, i) =>
            p.code ? <code key={i}>{p.text}</code> : <span key={i}>{p.text}</span>,
          )}
          {hint.includes('models/README.md') ? null : (
            <span>
              {' '}
              See <code>models/README.md</code>.
            </span>
          )}
        </div>
      </div>
    </div>
  );
}

// Proofreading a translated work (a folder of translated pages, a book, or a
// volume's finished pages): its translations exported as a script to
// correct in any editor and imported back (always checked by a dry run
// first), and find and replace over its translations in a dialog.
import { signal } from '@preact/signals';
import { useEffect, useRef, useState } from 'preact/hooks';
import { activeJobFor, dispatch, jobOrder, jobs, request, ServerError, failureOf, state, treeIndex } from '../store';
import { prefs, setPref } from '../prefs';
import { ACTIVE_STATES } from '../jobs';
import { latestJob } from '../manga';
import { isLive } from '../volumes';
import type {
  ClientMessage,
  ErrorMsg,
  ProofreadMessage,
  ReplaceMatch,
  ServerMessage,
  TranslationsReplacedMsg,
} from '../protocol';
import type { Failure } from '../hints';
import { baseName, dirName, viewKind } from '../paths';
import {
  SCRIPT_FORMATS,
  canApply,
  defaultScript,
  describeImport,
  describeReplace,
  importReportOf,
  isScriptFile,
  pageOfMatch,
  plural,
  previewContext,
  scriptCandidates,
  scriptFormatOf,
  scriptPathFor,
  volumePageOfMatch,
  type ImportReport,
  type ReportText,
  type WorkKind,
} from '../proofread';
import { ErrorText, Notice, PathLink, Spinner, useId } from './common';
import { Dialog } from './TopBar';
import { openFile } from './commands';
import { mangaBlocked } from './MangaPanel';
import { showVolumePage } from './volumeData';

type ProofreadRequest = Extract<ClientMessage, { type: 'export_script' | 'import_script' | 'replace_in_translations' }>;
type Answer<T extends ProofreadMessage['type']> = Extract<ServerMessage, { type: T }>;

// Sends one request about a work and waits for its answer; a refusal (the
// answer with `error`, or a server that does not know the request) rejects.
async function ask<T extends ProofreadMessage['type']>(msg: ProofreadRequest, answer: T): Promise<Answer<T>> {
  const reply: ServerMessage = await request(
    msg,
    (m): m is Answer<T> | ErrorMsg =>
      (m.type === answer && (m as ProofreadMessage).path === msg.path) ||
      (m.type === 'error' &&
        (m.message === `Unknown message type: ${msg.type}` || m.message.startsWith(`Failed to handle '${msg.type}'`))),
  );
  if (reply.type === 'error') throw new ServerError(reply.message, reply.code, reply.type);
  const answered = reply as ProofreadMessage;
  if (answered.error) throw new ServerError(answered.error, answered.code, answered.type);
  return reply as Answer<T>;
}

// Why corrected translations cannot be written now, or null: pages are
// typeset again by the manga module; a book or a volume being translated
// (or queued to be) is left alone.
function applyBlocked(path: string, kind: WorkKind): string | null {
  if (kind === 'pages') return mangaBlocked();
  if (kind === 'volume') {
    if (isLive(latestJob(jobs.value, jobOrder.value, 'volume', path))) return 'The volume is being translated';
    return mangaBlocked();
  }
  const job = activeJobFor('book', path);
  return job && (ACTIVE_STATES.has(job.state) || job.state === 'queued') ? 'The book is being translated' : null;
}

// Once an answer is shown: it is scrolled into view (what is marked
// data-answer), and the focus goes back into the part of the panel it left
// (a button disabled while its request ran lost it).
function showAnswer(box: HTMLElement | null, focus: string): void {
  requestAnimationFrame(() => {
    if (!box) return;
    const active = document.activeElement;
    if (!active || active === document.body) box.querySelector<HTMLElement>(focus)?.focus();
    box.querySelector('[data-answer]')?.scrollIntoView({ block: 'nearest' });
  });
}

function Report({ text, label }: { text: ReportText; label: string }) {
  return (
    <div role="status" aria-label={label}>
      <Notice tone={text.tone}>
        <strong>{text.headline}.</strong>
        {text.lines.map((l) => (
          <div key={l}>{l}</div>
        ))}
      </Notice>
    </div>
  );
}

// A script's path as a link to open it here; CSV is not served to the browser.
function ScriptLink({ path }: { path: string }) {
  return viewKind(path) === 'unlisted' ? <code>{path}</code> : <PathLink path={path} onOpen={openFile} />;
}

export function ProofreadSection({ path, kind }: { path: string; kind: WorkKind }) {
  return (
    <section class="folder-job proofread" aria-label={`Proofreading ${baseName(path)}`}>
      <h4>Proofreading</h4>
      <p class="help">
        Export the translations as a script, correct it in any text editor or spreadsheet, and import it back: only the
        translations changed in it are applied.
      </p>
      <ExportScript path={path} kind={kind} />
      <ImportScript path={path} kind={kind} key={path} />
      <div class="actions">
        <button type="button" onClick={() => (replaceDialog.value = { path, kind })}>
          Find and replace…
        </button>
      </div>
    </section>
  );
}

// --- export -----------------------------------------------------------------------

const WORK_NOUN: Record<WorkKind, string> = { pages: 'folder', book: 'book', volume: 'volume' };

function ExportScript({ path, kind }: { path: string; kind: WorkKind }) {
  const format = scriptFormatOf(prefs.value.scriptFormat);
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState<{ script: string; blocks: number } | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const name = useId('script-format');
  const box = useRef<HTMLFieldSetElement>(null);
  const run = async () => {
    setBusy(true);
    setDone(null);
    setFailure(null);
    try {
      const m = await ask({ type: 'export_script', path, format }, 'script_exported');
      setDone({ script: m.script_path ?? '', blocks: m.blocks ?? 0 });
    } catch (e) {
      setFailure(failureOf(e));
    } finally {
      setBusy(false);
      showAnswer(box.current, 'button.primary');
    }
  };
  return (
    <fieldset class="output-choice" ref={box}>
      <legend>Export a script</legend>
      {SCRIPT_FORMATS.map((f) => (
        <label class="toggle" key={f.value}>
          <input
            type="radio"
            name={name}
            checked={format === f.value}
            onChange={() => setPref('scriptFormat', f.value)}
          />{' '}
          {f.label} (<code>.{f.value}</code>)
        </label>
      ))}
      <p class="help">
        {SCRIPT_FORMATS.find((f) => f.value === format)?.help} Written beside the {WORK_NOUN[kind]} as{' '}
        <code>{baseName(scriptPathFor(path, kind, format))}</code>, replacing an earlier one of that name.
      </p>
      <div class="actions">
        <button type="button" class="primary" disabled={busy} onClick={() => void run()}>
          {busy ? <Spinner /> : null} Export script
        </button>
      </div>
      {done ? (
        <div role="status" data-answer>
          <Notice tone="ok">
            Wrote {plural(done.blocks, kind === 'book' ? 'segment' : 'block')} to <ScriptLink path={done.script} />.
            {viewKind(done.script) === 'unlisted' ? ' Open it in a spreadsheet program.' : ''}
          </Notice>
        </div>
      ) : null}
      {failure ? (
        <div data-answer>
          <ErrorText {...failure} />
        </div>
      ) : null}
    </fieldset>
  );
}

// --- import -----------------------------------------------------------------------

const APPLYING: Record<WorkKind, string> = {
  pages: 'Typesetting the changed pages again…',
  book: 'Writing the book again…',
  volume: 'Typesetting the changed pages and writing the volume’s outputs again…',
};

const OTHER = '';

// A workspace file's modification time as the tree has it.
function fileVersionOf(path: string): string {
  const node = treeIndex.value?.byPath.get(path);
  return node?.type === 'file' ? node.modified : '';
}

function ImportScript({ path, kind }: { path: string; kind: WorkKind }) {
  const candidates = scriptCandidates(treeIndex.value, path, kind);
  const exported = state.value.scripts[path];
  // The file chosen in the list ('' = the path typed in the field), or
  // null until someone chooses: then the newest export, or the first found.
  const [chosen, setChosen] = useState<string | null>(null);
  const [typed, setTyped] = useState(`${dirName(path)}/`);
  const [force, setForce] = useState(false);
  const [busy, setBusy] = useState<'check' | 'apply' | null>(null);
  const [report, setReport] = useState<ImportReport | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const listed = chosen ?? defaultScript(candidates, exported);
  const fromList = listed !== OTHER && candidates.includes(listed);
  const script = fromList ? listed : typed.trim();
  const pickId = useId('script-pick');
  const pathId = useId('script-path');
  const blocked = applyBlocked(path, kind);
  const box = useRef<HTMLFieldSetElement>(null);
  // A new export is the one offered.
  useEffect(() => setChosen(null), [exported]);
  // A report stands for the script as it was read and the options it was
  // made with: a script saved again is checked again.
  const scriptVersion = fileVersionOf(script);
  const [readVersion, setReadVersion] = useState('');
  const current =
    report && report.scriptPath === script && report.force === force && readVersion === scriptVersion ? report : null;

  const run = async (dryRun: boolean) => {
    setBusy(dryRun ? 'check' : 'apply');
    setFailure(null);
    if (dryRun) setReport(null);
    const version = scriptVersion;
    try {
      const m = await ask(
        { type: 'import_script', path, script_path: script, dry_run: dryRun, force },
        'script_imported',
      );
      setReport(importReportOf(m, force));
      setReadVersion(version);
    } catch (e) {
      setFailure(failureOf(e));
    } finally {
      setBusy(null);
      showAnswer(box.current, 'button.primary');
    }
  };
  const text = current ? describeImport(current, kind) : null;
  const scriptProblem = !script
    ? 'Choose a script file.'
    : !isScriptFile(script)
      ? 'A script is a .txt, .csv or .json file.'
      : null;
  return (
    <fieldset class="output-choice import-script" ref={box}>
      <legend>Import a corrected script</legend>
      <div class="field">
        <label for={pickId}>Script file</label>
        <select
          id={pickId}
          value={fromList ? listed : OTHER}
          onChange={(e) => {
            setChosen((e.target as HTMLSelectElement).value);
            setReport(null);
          }}
        >
          {candidates.map((c) => (
            <option key={c} value={c}>
              {baseName(c)}
              {c === exported ? ' (just exported)' : ''}
              {dirName(c) !== dirName(path) ? ` (in ${baseName(dirName(c))})` : ''}
            </option>
          ))}
          <option value={OTHER}>Another file…</option>
        </select>
      </div>
      {!fromList ? (
        <div class="field">
          <label for={pathId}>Path of the script in the workspace</label>
          <input
            id={pathId}
            type="text"
            value={typed}
            spellcheck={false}
            autocomplete="off"
            placeholder="files/…_script.txt"
            onInput={(e) => setTyped((e.target as HTMLInputElement).value)}
          />
        </div>
      ) : null}
      <label class="toggle">
        <input type="checkbox" checked={force} onChange={(e) => setForce((e.target as HTMLInputElement).checked)} />
        <span>Overwrite conflicts (translations changed here since the export)</span>
      </label>
      <div class="actions">
        <button
          type="button"
          class={current && canApply(current) ? '' : 'primary'}
          disabled={!!busy || !!scriptProblem}
          title={scriptProblem ?? undefined}
          onClick={() => void run(true)}
        >
          {busy === 'check' ? <Spinner /> : null} Check script
        </button>
        {current && canApply(current) ? (
          <button
            type="button"
            class="primary"
            disabled={!!busy || !!blocked}
            title={blocked ?? undefined}
            onClick={() => void run(false)}
          >
            {busy === 'apply' ? <Spinner /> : null} Apply {plural(current.applied, 'change')}
            {blocked ? ` (${blocked.toLowerCase()})` : ''}
          </button>
        ) : null}
      </div>
      {busy === 'apply' ? (
        <p class="muted" role="status">
          <Spinner /> {APPLYING[kind]}
        </p>
      ) : null}
      {current && text ? (
        <div data-answer>
          <Report text={text} label={current.dryRun ? 'Check of the script' : 'Import of the script'} />
          {current.conflicts.length ? (
            <ul class="conflicts" aria-label="Conflicts">
              {current.conflicts.map((c) => (
                <li key={c.address}>
                  <code>{c.address}</code>: {c.reason}
                </li>
              ))}
            </ul>
          ) : null}
        </div>
      ) : null}
      {failure ? (
        <div data-answer>
          <ErrorText {...failure} />
        </div>
      ) : null}
      {!current && !failure && !busy ? (
        <p class="help">Checking reads the script and reports what it would change; nothing is written until Apply.</p>
      ) : null}
    </fieldset>
  );
}

// --- find and replace -------------------------------------------------------------

export const replaceDialog = signal<{ path: string; kind: WorkKind } | null>(null);

export function ProofreadDialogs() {
  const d = replaceDialog.value;
  if (!d) return null;
  return <ReplaceDialog path={d.path} kind={d.kind} key={d.path} onClose={() => (replaceDialog.value = null)} />;
}

interface ReplaceQuery {
  find: string;
  replace: string;
  whole_word: boolean;
  match_case: boolean;
}

function sameQuery(a: ReplaceQuery, b: ReplaceQuery): boolean {
  return a.find === b.find && a.replace === b.replace && a.whole_word === b.whole_word && a.match_case === b.match_case;
}

function ReplaceDialog({ path, kind, onClose }: { path: string; kind: WorkKind; onClose: () => void }) {
  const [query, setQuery] = useState<ReplaceQuery>({ find: '', replace: '', whole_word: false, match_case: false });
  const [busy, setBusy] = useState<'preview' | 'replace' | null>(null);
  const [result, setResult] = useState<{ query: ReplaceQuery; msg: TranslationsReplacedMsg } | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const findId = useId('find');
  const replaceId = useId('replace');
  const warnId = useId('replace-warning');
  const blocked = applyBlocked(path, kind);
  const set = (change: Partial<ReplaceQuery>) => setQuery({ ...query, ...change });
  const form = useRef<HTMLFormElement>(null);
  const preview = result && result.msg.dry_run !== false && sameQuery(result.query, query) ? result.msg : null;

  const run = async (dryRun: boolean) => {
    setBusy(dryRun ? 'preview' : 'replace');
    setFailure(null);
    try {
      const msg = await ask(
        { type: 'replace_in_translations', path, ...query, dry_run: dryRun },
        'translations_replaced',
      );
      setResult({ query, msg });
    } catch (e) {
      setFailure(failureOf(e));
    } finally {
      setBusy(null);
      showAnswer(form.current, 'button[type=submit]');
    }
  };
  const text = result ? describeReplace(result.msg, kind) : null;
  const canReplace = !!preview && (preview.matches ?? 0) > 0;
  return (
    <Dialog title={`Find and replace in ${baseName(path)}`} onClose={onClose} wide>
      <form
        class="replace-form"
        ref={form}
        onSubmit={(e) => {
          e.preventDefault();
          if (query.find && !busy) void run(true);
        }}
      >
        <p class="help">
          In every translation of <code>{path}</code>
          {kind === 'pages'
            ? ' (changed pages are typeset again)'
            : kind === 'volume'
              ? ' (changed pages are typeset again, and the volume’s outputs written again)'
              : ''}
          .
        </p>
        <div class="row">
          <div class="field">
            <label for={findId}>Find</label>
            <input
              id={findId}
              type="text"
              value={query.find}
              data-autofocus
              spellcheck={false}
              autocomplete="off"
              onInput={(e) => set({ find: (e.target as HTMLInputElement).value })}
            />
          </div>
          <div class="field">
            <label for={replaceId}>Replace with</label>
            <input
              id={replaceId}
              type="text"
              value={query.replace}
              spellcheck={false}
              autocomplete="off"
              onInput={(e) => set({ replace: (e.target as HTMLInputElement).value })}
            />
          </div>
        </div>
        <div class="row">
          <label class="toggle">
            <input
              type="checkbox"
              checked={query.whole_word}
              onChange={(e) => set({ whole_word: (e.target as HTMLInputElement).checked })}
            />
            <span>Whole word</span>
          </label>
          <label class="toggle">
            <input
              type="checkbox"
              checked={query.match_case}
              onChange={(e) => set({ match_case: (e.target as HTMLInputElement).checked })}
            />
            <span>Match case</span>
          </label>
        </div>
        <div id={warnId}>
          <Notice tone="warn">
            Replacing cannot be undone, except by importing a script exported before it. Export one first to keep the
            translations as they are now.
          </Notice>
        </div>
        {text ? (
          <div data-answer>
            <Report text={text} label={result?.msg.dry_run !== false ? 'Preview' : 'Replaced'} />
          </div>
        ) : null}
        {preview?.preview?.length ? (
          <ol class="replace-preview" aria-label="Matches">
            {preview.preview.map((m, i) => (
              <PreviewRow key={i} m={m} replacement={result!.query.replace} path={path} kind={kind} />
            ))}
          </ol>
        ) : null}
        {failure ? <ErrorText {...failure} /> : null}
        <div class="actions dialog-actions">
          <button type="button" onClick={onClose}>
            Close
          </button>
          <button type="submit" class={canReplace ? '' : 'primary'} disabled={!query.find || !!busy}>
            {busy === 'preview' ? <Spinner /> : null} Preview
          </button>
          <button
            type="button"
            class="danger"
            disabled={!canReplace || !!busy || !!blocked}
            aria-describedby={warnId}
            title={blocked ?? (canReplace ? undefined : 'Preview the matches first')}
            onClick={() => void run(false)}
          >
            {busy === 'replace' ? <Spinner /> : null} Replace all
            {blocked && canReplace ? ` (${blocked.toLowerCase()})` : ''}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

function PreviewRow({
  m,
  replacement,
  path,
  kind,
}: {
  m: ReplaceMatch;
  replacement: string;
  path: string;
  kind: WorkKind;
}) {
  const { before, after } = previewContext(m);
  const page = kind === 'pages' ? pageOfMatch(treeIndex.value, path, m) : undefined;
  const volumePage = kind === 'volume' ? volumePageOfMatch(state.value.volumes[path]?.pages, m) : undefined;
  return (
    <li>
      <span class="address">
        {volumePage !== undefined ? (
          <button
            type="button"
            class="link"
            onClick={() => {
              replaceDialog.value = null;
              showVolumePage(path, volumePage);
            }}
          >
            {m.address}
          </button>
        ) : page ? (
          <PathLink
            path={page}
            label={m.address}
            onOpen={(p) => {
              replaceDialog.value = null;
              dispatch({ kind: 'open_tab', path: p });
            }}
          />
        ) : (
          m.address
        )}
      </span>{' '}
      <span class="context" dir="auto">
        {before}
        <mark class={replacement !== m.match ? 'replaced' : undefined}>{m.match}</mark>
        {replacement !== m.match && replacement ? (
          <>
            <span class="sr-only"> becomes </span>
            <ins>{replacement}</ins>
          </>
        ) : null}
        {after}
      </span>
    </li>
  );
}

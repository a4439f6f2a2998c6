// The manga module (load, unload, its steps and errors), the choices page
// jobs are started with, page and folder jobs in the action panel, and
// pages dropped from the desktop.
import { signal } from '@preact/signals';
import { useState } from 'preact/hooks';
import { state, treeIndex, send, enqueueJob, jobs, jobOrder } from '../store';
import { prefs, setPref } from '../prefs';
import { ACTIVE_STATES, type Job, type MangaOptions } from '../jobs';
import { baseName, dirName, extension, isPageInput } from '../paths';
import {
  LOAD_STEPS,
  STAGES,
  loadSteps,
  modelPathsIn,
  splitAt,
  latestJob,
  resultPathFor,
  isFolderPage,
  isPageResultName,
  isDroppable,
  pageBadge,
  badgeText,
} from '../manga';
import { hintFor } from '../hints';
import type { ErrorCode } from '../protocol';
import { LangSelect, Notice, PathLink, useId } from './common';
import { JobCard } from './JobView';
import { openFile } from './commands';
import { SkipExistingChoice } from './OutputChoices';
import { dispatch } from '../store';

// Not remembered: debug images land outside the workspace.
export const writeDebug = signal(false);

export const GALLERY_PREFIX = 'gallery:';
export const INLINE_PREFIX = 'inline:';

function pageOptions(extra: Partial<MangaOptions> = {}): MangaOptions {
  const p = prefs.value;
  return {
    source: p.mangaSource,
    target: p.mangaTarget,
    translator: p.mangaEngine,
    persist: p.mangaPersist,
    debug: writeDebug.value,
    ...extra,
  };
}

export function batchRunning(): Job | undefined {
  const s = state.value;
  for (const id of s.jobOrder) {
    const j = s.jobs[id];
    if (j.kind === 'page-folder' && ACTIVE_STATES.has(j.state)) return j;
  }
  return undefined;
}

// Why a page or folder cannot be started now, or null.
export function mangaBlocked(): string | null {
  const m = state.value.manga;
  if (batchRunning()) return 'A folder batch is running';
  if (!m) return 'Manga module state unknown (not connected?)';
  if (m.state !== 'ready' && m.state !== 'running') return 'Load the manga module first (Manga tab)';
  return null;
}

export function startPage(path: string): string {
  return enqueueJob('page', path, { manga: pageOptions() });
}

export function startMangaFolder(folder: string, outputFolder: string): string {
  return enqueueJob('page-folder', folder, {
    manga: pageOptions({ outputFolder, skipExisting: prefs.value.skipExisting['page-folder'] }),
  });
}

export function openGallery(folder: string): void {
  dispatch({ kind: 'open_tab', path: GALLERY_PREFIX + folder });
}

// Dropped or chosen files become inline page jobs, run one after another.
export async function queueInlineFiles(files: Iterable<File>): Promise<string[]> {
  const ids: string[] = [];
  for (const f of files) {
    if (!isDroppable(f)) continue;
    const dataUrl = await new Promise<string>((ok, fail) => {
      const r = new FileReader();
      r.onload = () => ok(String(r.result));
      r.onerror = () => fail(r.error);
      r.readAsDataURL(f);
    });
    const id = enqueueJob('page', f.name, {
      inline: f.name,
      manga: pageOptions({ persist: false, imageBase64: dataUrl, originalUrl: URL.createObjectURL(f) }),
    });
    ids.push(id);
  }
  if (ids.length) dispatch({ kind: 'open_tab', path: INLINE_PREFIX + ids[0] });
  return ids;
}

// --- module ------------------------------------------------------------------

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

// --- options --------------------------------------------------------------------

export function PageOptionsForm({ folder = false }: { folder?: boolean }) {
  const p = prefs.value;
  const loaded = state.value.translator?.loaded ?? [];
  const engineId = useId('manga-engine');
  return (
    <div class="manga-options">
      <div class="row">
        <LangSelect
          label="Page language"
          role="source"
          value={p.mangaSource}
          onChange={(c) => setPref('mangaSource', c)}
        />
        <LangSelect
          label="Translate into"
          role="target"
          value={p.mangaTarget}
          onChange={(c) => setPref('mangaTarget', c)}
        />
      </div>
      <div class="field">
        <label for={engineId}>Engine</label>
        <select
          id={engineId}
          value={p.mangaEngine}
          onChange={(e) => setPref('mangaEngine', (e.target as HTMLSelectElement).value)}
        >
          <option value="">
            Active engine{state.value.translator?.active ? ` (${state.value.translator.active})` : ''}
          </option>
          {loaded.map((b) => (
            <option key={b} value={b}>
              {b}
            </option>
          ))}
          {p.mangaEngine && !loaded.includes(p.mangaEngine) ? (
            <option value={p.mangaEngine}>{p.mangaEngine} (not loaded)</option>
          ) : null}
        </select>
      </div>
      {!folder ? (
        <>
          <label class="toggle">
            <input
              type="checkbox"
              checked={p.mangaPersist}
              onChange={(e) => setPref('mangaPersist', (e.target as HTMLInputElement).checked)}
            />
            <span>
              Save result beside the page (<code>_manga_translation.jpg</code>)
            </span>
          </label>
          <details>
            <summary>Advanced</summary>
            <label class="toggle">
              <input
                type="checkbox"
                checked={writeDebug.value}
                onChange={(e) => (writeDebug.value = (e.target as HTMLInputElement).checked)}
              />{' '}
              Write debug images on the server
            </label>
            <p class="help">
              They go to the folder Pagewright was started from, not into the workspace, and do not appear in the tree.
            </p>
          </details>
        </>
      ) : null}
    </div>
  );
}

// --- stage bar ------------------------------------------------------------------

export function StageBar({ job }: { job: Job }) {
  const row = job.items[0];
  const current = job.state === 'done' ? 6 : job.current;
  const stage = current > 0 ? STAGES[Math.min(5, current - 1)] : null;
  const detail =
    job.state === 'done' ? 'Finished' : (row?.detail ?? (job.state === 'requested' ? 'Waiting for the server…' : ''));
  const text = stage ? `stage ${current} of 6: ${detail}` : detail || 'not started';
  return (
    <div class="stage-bar-wrap">
      <div
        class="stage-bar"
        role="progressbar"
        aria-label={`Stages of ${job.inline ?? job.target}`}
        aria-valuemin={0}
        aria-valuemax={6}
        aria-valuenow={current}
        aria-valuetext={text}
      >
        {STAGES.map((s, i) => (
          <span
            key={s.stage}
            class={`seg ${i < current ? 'done' : ''} ${i === current - 1 && job.state !== 'done' && ACTIVE_STATES.has(job.state) ? 'now' : ''}`}
          >
            {s.label}
          </span>
        ))}
      </div>
      <div class="progress-text" data-testid="stage-detail">
        {stage ? `Stage ${current} of 6 (${stage.label}): ` : ''}
        {detail}
      </div>
    </div>
  );
}

export function PageJobCard({ job }: { job: Job }) {
  return (
    <JobCard job={job} unit="stages">
      {job.state !== 'queued' && job.state !== 'refused' ? <StageBar job={job} /> : null}
      {job.state === 'done' && job.outputPath ? (
        <div class="actions">
          <button type="button" onClick={() => openFile(job.target)}>
            Compare original and result
          </button>
        </div>
      ) : null}
      {job.state === 'done' && !job.outputPath && !job.inline ? (
        <div class="actions">
          <button type="button" onClick={() => openFile(job.target)}>
            Compare original and result
          </button>
          <span class="muted">Not saved: “Save result beside the page” was off.</span>
        </div>
      ) : null}
    </JobCard>
  );
}

// --- action panel: a page ------------------------------------------------------------

export function PagePanel({ path }: { path: string }) {
  void jobs.value;
  const idx = treeIndex.value;
  const exists = (p: string) => idx?.byPath.get(p)?.type === 'file';
  const job = latestJob(jobs.value, jobOrder.value, 'page', path);
  const blocked = mangaBlocked();
  const queued = job && (ACTIVE_STATES.has(job.state) || job.state === 'queued');
  const result = resultPathFor(path, exists);
  return (
    <div class="panel-section">
      <h3>Manga page</h3>
      <p class="path">{path}</p>
      {extension(path) === 'bmp' || extension(path) === 'avif' ? (
        <p class="help">No preview for this type in the browser; the page can still be translated.</p>
      ) : null}
      <PageOptionsForm />
      <div class="actions">
        <button
          type="button"
          class="primary"
          disabled={!!blocked || !!queued}
          title={blocked ?? undefined}
          onClick={() => startPage(path)}
        >
          {blocked ? `Translate page (${blocked.toLowerCase()})` : 'Translate page'}
        </button>
        {result ? (
          <button type="button" onClick={() => openFile(path)}>
            Compare with result
          </button>
        ) : null}
      </div>
      {result ? (
        <p>
          Result: <PathLink path={result} onOpen={openFile} />
        </p>
      ) : null}
      {job ? <PageJobCard job={job} /> : null}
    </div>
  );
}

// --- action panel: a folder's pages -------------------------------------------------

export function MangaFolderSection({ path }: { path: string }) {
  void jobs.value;
  const idx = treeIndex.value;
  const node = idx?.byPath.get(path);
  // Our own results are never taken as pages.
  const all =
    node && node.type === 'directory'
      ? node.children.filter((c) => c.type === 'file' && isFolderPage(c.path)).map((c) => c.path)
      : [];
  const pages = all.filter((p) => !isPageResultName(p));
  const earlier = all.length - pages.length;
  const p = prefs.value;
  const [toFolder, setToFolder] = useState(!!p.mangaOutputFolder);
  const [outFolder, setOutFolder] = useState(p.mangaOutputFolder || `${path}/translated`);
  const job = latestJob(jobs.value, jobOrder.value, 'page-folder', path);
  const blocked = mangaBlocked();
  const outId = useId('manga-out');
  const folders = idx ? [...idx.byPath.values()].filter((n) => n.type === 'directory').map((n) => n.path) : [];
  return (
    <section class="folder-job" aria-label="Manga pages in this folder">
      <h4>Manga pages</h4>
      <p>
        {pages.length} {pages.length === 1 ? 'page' : 'pages'} (.png .jpg .jpeg .webp) directly in this folder.
      </p>
      {earlier ? (
        <Notice>
          {earlier} more {earlier === 1 ? 'image is a result' : 'images are results'} of earlier runs (
          <code>_translated</code>, <code>_manga_translation</code>) and {earlier === 1 ? 'is' : 'are'} left out.
        </Notice>
      ) : null}
      <PageOptionsForm folder />
      <fieldset class="output-choice">
        <legend>Results</legend>
        <label class="toggle">
          <input
            type="radio"
            name={`${outId}-where`}
            checked={!toFolder}
            onChange={() => {
              setToFolder(false);
              setPref('mangaOutputFolder', '');
            }}
          />{' '}
          Beside the pages (<code>&lt;page&gt;_translated</code>)
        </label>
        <label class="toggle">
          <input
            type="radio"
            name={`${outId}-where`}
            checked={toFolder}
            onChange={() => {
              setToFolder(true);
              setPref('mangaOutputFolder', outFolder);
            }}
          />{' '}
          Into a folder, keeping the page names
        </label>
        {toFolder ? (
          <div class="field">
            <label for={outId}>Output folder (created if missing)</label>
            <input
              id={outId}
              type="text"
              list={`${outId}-list`}
              value={outFolder}
              onInput={(e) => {
                const v = (e.target as HTMLInputElement).value;
                setOutFolder(v);
                setPref('mangaOutputFolder', v);
              }}
            />
            <datalist id={`${outId}-list`}>
              {folders.slice(0, 200).map((f) => (
                <option key={f} value={f} />
              ))}
            </datalist>
          </div>
        ) : null}
      </fieldset>
      <SkipExistingChoice kind="page-folder" />
      <div class="actions">
        <button
          type="button"
          class="primary"
          disabled={!!blocked || !pages.length || (toFolder && !outFolder.trim())}
          title={blocked ?? undefined}
          onClick={() => startMangaFolder(path, toFolder ? outFolder.trim() : '')}
        >
          {blocked ? `Translate manga pages (${blocked.toLowerCase()})` : 'Translate manga pages'}
        </button>
        <button type="button" onClick={() => openGallery(path)}>
          Open gallery
        </button>
      </div>
      {job ? <MangaFolderJobCard job={job} /> : null}
    </section>
  );
}

export function MangaFolderJobCard({ job, compact = false }: { job: Job; compact?: boolean }) {
  const failed = job.items.filter((r) => r.state === 'failed');
  if (compact) {
    return (
      <JobCard job={job} unit="pages">
        {job.sawStart ? (
          <p class="counts">
            <span class="ok">✓ {job.succeeded} succeeded</span> · <span class="bad">✕ {job.failed} failed</span> ·{' '}
            {job.total} in all
          </p>
        ) : null}
      </JobCard>
    );
  }
  return (
    <JobCard job={job} unit="pages">
      {job.sawStart ? (
        <p class="counts" aria-live="polite">
          <span class="ok">✓ {job.succeeded} succeeded</span> · <span class="bad">✕ {job.failed} failed</span> ·{' '}
          {job.total} in all
          {ACTIVE_STATES.has(job.state) && job.itemIndex >= 0 ? ` · page ${job.itemIndex + 1} of ${job.total}` : ''}
        </p>
      ) : null}
      {job.items.length ? (
        <table class="items">
          <caption class="sr-only">Pages of this run</caption>
          <thead>
            <tr>
              <th scope="col">Page</th>
              <th scope="col">State</th>
            </tr>
          </thead>
          <tbody>
            {job.items.map((r) => {
              const b = pageBadge(r);
              return (
                <tr key={r.path} class={`item-${r.state}`}>
                  <td title={r.path}>{baseName(r.path)}</td>
                  <td>
                    <span class={`badge item-${r.state}`}>{badgeText(b)}</span>
                    {b.kind === 'running' && r.detail ? <span class="muted"> {r.detail}</span> : null}
                    {r.state === 'done' && r.output ? (
                      <>
                        {' '}
                        <PathLink path={r.output} label={baseName(r.output)} onOpen={openFile} />
                      </>
                    ) : null}
                    {r.state === 'failed' && r.error ? <div class="item-error">{r.error}</div> : null}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      ) : null}
      {!ACTIVE_STATES.has(job.state) && failed.length ? (
        <div class="actions">
          <button
            type="button"
            onClick={() => failed.forEach((r) => enqueueJob('page', r.path, { manga: pageOptions({ persist: true }) }))}
          >
            Retry failed pages
          </button>
          <span class="help">
            Runs them one by one as single pages, saved as <code>&lt;page&gt;_manga_translation.jpg</code> beside each
            (not <code>_translated</code>).
          </span>
        </div>
      ) : null}
      <div class="actions">
        <button type="button" onClick={() => openGallery(job.target)}>
          Browse results in the gallery
        </button>
      </div>
    </JobCard>
  );
}

// --- drop zone ------------------------------------------------------------------

export function DropZone() {
  const [over, setOver] = useState(false);
  const inputId = useId('manga-files');
  return (
    <div
      class={`drop-zone ${over ? 'over' : ''}`}
      onDragOver={(e) => {
        e.preventDefault();
        setOver(true);
      }}
      onDragLeave={() => setOver(false)}
      onDrop={(e) => {
        e.preventDefault();
        e.stopPropagation();
        setOver(false);
        if (e.dataTransfer?.files.length) void queueInlineFiles(e.dataTransfer.files);
      }}
    >
      <p>Drop page images here (or anywhere on the window) to translate them without saving into the workspace.</p>
      <label for={inputId}>Choose page images</label>
      <input
        id={inputId}
        type="file"
        accept="image/png,image/jpeg,image/webp,image/gif,image/bmp,image/avif"
        multiple
        onChange={(e) => {
          const input = e.target as HTMLInputElement;
          if (input.files?.length) void queueInlineFiles(Array.from(input.files));
          input.value = '';
        }}
      />
    </div>
  );
}

export function MangaTab() {
  const blocked = mangaBlocked();
  const inline = jobOrder.value.map((id) => jobs.value[id]).filter((j) => j.kind === 'page' && j.inline);
  return (
    <div>
      <MangaModuleSection />
      <section class="panel-section" aria-labelledby="manga-pages-heading">
        <h3 id="manga-pages-heading">Pages</h3>
        <PageOptionsForm />
        <p class="help">Pages in the workspace: select one (or a folder) in the tree and use the action panel.</p>
        {blocked ? <Notice tone="warn">{blocked}.</Notice> : null}
        <DropZone />
        {inline.length ? (
          <ul class="inline-list" aria-label="Dropped pages">
            {inline
              .slice()
              .reverse()
              .map((j) => (
                <li key={j.id}>
                  <button
                    type="button"
                    class="link"
                    onClick={() => dispatch({ kind: 'open_tab', path: INLINE_PREFIX + j.id })}
                  >
                    {j.inline}
                  </button>{' '}
                  <span class="muted">{j.state}</span>
                </li>
              ))}
          </ul>
        ) : null}
      </section>
    </div>
  );
}

export function isMangaPage(path: string): boolean {
  return isPageInput(path);
}

export function folderOf(path: string): string {
  return dirName(path);
}

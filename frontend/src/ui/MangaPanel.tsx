// The manga module (load, unload, its steps and errors), the choices page
// jobs are started with, page and folder jobs in the action panel, and
// pages dropped from the desktop.
import { signal } from '@preact/signals';
import { useState } from 'preact/hooks';
import { state, treeIndex, enqueueJob, jobs, jobOrder } from '../store';
import { prefs, setPref } from '../prefs';
import { ACTIVE_STATES, type Job, type MangaOptions } from '../jobs';
import { dirName, extension, isPageInput, PAGE_RESULT_EXT, SUFFIX_PAGE_RESULT } from '../paths';
import {
  STAGES,
  READING_DIRECTIONS,
  CLEANING_MODES,
  cleaningOf,
  latestJob,
  pageOptionsFrom,
  readingDirectionOf,
  resultPathFor,
  isDroppable,
} from '../manga';
import { LangSelect, Notice, PathLink, useId } from './common';
import { useApertiumMarks } from './Apertium';
import { JobCard } from './JobView';
import { openFile } from './commands';
import { dispatch } from '../store';

import { MangaModuleSection } from './MangaModule';
export { MangaModuleSection };
export { MangaFolderSection, MangaFolderJobCard } from './MangaFolder';

// Not remembered: debug images land outside the workspace.
export const writeDebug = signal(false);

export const GALLERY_PREFIX = 'gallery:';
export const INLINE_PREFIX = 'inline:';

export function pageOptions(extra: Partial<MangaOptions> = {}): MangaOptions {
  return pageOptionsFrom(prefs.value, writeDebug.value, extra);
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

// --- options --------------------------------------------------------------------

export function PageOptionsForm({ folder = false }: { folder?: boolean }) {
  const p = prefs.value;
  const loaded = state.value.translator?.loaded ?? [];
  const engineId = useId('manga-engine');
  const orderId = useId('manga-order');
  const outsideId = useId('manga-outside');
  const marks = useApertiumMarks(p.mangaEngine || state.value.translator?.active, p.mangaSource, p.mangaTarget);
  const cleaningId = useId('manga-cleaning');
  return (
    <div class="manga-options">
      <div class="row">
        <LangSelect
          label="Page language"
          role="source"
          value={p.mangaSource}
          onChange={(c) => setPref('mangaSource', c)}
          {...marks.source}
        />
        <LangSelect
          label="Translate into"
          role="target"
          value={p.mangaTarget}
          onChange={(c) => setPref('mangaTarget', c)}
          {...marks.target}
        />
      </div>
      {marks.note}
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
      <div class="field">
        <label for={orderId}>Reading order</label>
        <select
          id={orderId}
          value={readingDirectionOf(p.mangaReadingDirection)}
          aria-describedby={`${orderId}-help`}
          onChange={(e) => setPref('mangaReadingDirection', readingDirectionOf((e.target as HTMLSelectElement).value))}
        >
          {READING_DIRECTIONS.map((d) => (
            <option key={d.value} value={d.value}>
              {d.label}
            </option>
          ))}
        </select>
        <p class="help" id={`${orderId}-help`}>
          Blocks are read panel by panel: rows top to bottom, then across in this direction.
        </p>
      </div>
      <div class="field">
        <label for={cleaningId}>Text cleaning</label>
        <select
          id={cleaningId}
          value={cleaningOf(p.mangaCleaning)}
          aria-describedby={`${cleaningId}-help`}
          onChange={(e) => setPref('mangaCleaning', cleaningOf((e.target as HTMLSelectElement).value))}
        >
          {CLEANING_MODES.map((c) => (
            <option key={c.value} value={c.value}>
              {c.label}
            </option>
          ))}
        </select>
        <p class="help" id={`${cleaningId}-help`}>
          Automatic fills flat paper with its colour and paints textured ground in; with no model placed, the built-in
          inpainter is used.
        </p>
      </div>
      <div class="field">
        <label class="toggle">
          <input
            type="checkbox"
            checked={p.mangaTranslateOutside !== false}
            aria-describedby={`${outsideId}-help`}
            onChange={(e) => setPref('mangaTranslateOutside', (e.target as HTMLInputElement).checked)}
          />
          <span>Translate text outside bubbles</span>
        </label>
        <p class="help" id={`${outsideId}-help`}>
          Sound effects, signs and notes drawn on the artwork. When off, they are left as drawn.
        </p>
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
              Save result beside the page (<code>{SUFFIX_PAGE_RESULT + PAGE_RESULT_EXT}</code>)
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

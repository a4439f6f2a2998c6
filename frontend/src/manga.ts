// Manga pages: the load steps and page stages as the server names them, the
// options a page or folder job starts with, the state of each page of a
// folder run, and where a page's result lies.

import type {
  CleaningMode,
  MangaComponent,
  MangaLoadStep,
  MangaModuleProgressMsg,
  MangaModuleStatusMsg,
  MangaStage,
  ReadingDirection,
} from './protocol';
import type { ItemRow, Job, MangaOptions } from './jobs';
import type { Prefs } from './prefs';
import { baseName, extension, outputsOf } from './paths';

export const LOAD_STEPS: ReadonlyArray<{ step: MangaLoadStep; label: string; component: MangaComponent }> = [
  { step: 'detector', label: 'Text box detector', component: 'detector' },
  { step: 'cropper', label: 'Text box cropper', component: 'cropper' },
  { step: 'ocr', label: 'OCR', component: 'ocr' },
  { step: 'inpainter', label: 'Inpainter', component: 'inpainter' },
  { step: 'translator', label: 'Translator adapter', component: 'translator_adapter' },
  { step: 'done', label: 'Ready', component: 'translator_adapter' },
];

export type StepState = 'pending' | 'running' | 'done' | 'failed';

// A progress report of the module's current load or unload.
export type ModuleEvent = Pick<MangaModuleProgressMsg, 'message' | 'event' | 'component'>;

// The stepper's six rows from the module's state and the progress reports
// of the current load. A step is done once its component was reported loaded
// (the last two share one); the first one not done is running while loading,
// or failed when the load failed.
export function loadSteps(
  status: Pick<MangaModuleStatusMsg, 'state' | 'load_step'> | null,
  events: readonly ModuleEvent[],
): StepState[] {
  const state = status?.state ?? 'unloaded';
  if (state === 'ready' || state === 'running') return LOAD_STEPS.map(() => 'done');
  const loadStarted = events.some((e) => e.event === 'load_started');
  if (!loadStarted || (state !== 'loading' && state !== 'error')) return LOAD_STEPS.map(() => 'pending');
  const loaded = new Set(events.filter((e) => e.event === 'component_loaded').map((e) => e.component));
  const done = LOAD_STEPS.map((s) => loaded.has(s.component));
  const firstOpen = done.indexOf(false);
  return LOAD_STEPS.map((_, i) => {
    if (done[i]) return 'done';
    if (i !== firstOpen) return 'pending';
    return state === 'error' ? 'failed' : 'running';
  });
}

export const STAGES: ReadonlyArray<{ stage: MangaStage; label: string }> = [
  { stage: 'preprocess', label: 'Prepare' },
  { stage: 'detect', label: 'Detect' },
  { stage: 'crop', label: 'Crop' },
  { stage: 'ocr', label: 'Recognise' },
  { stage: 'translate', label: 'Translate' },
  { stage: 'inpaint', label: 'Render' },
];

export const READING_DIRECTIONS: ReadonlyArray<{ value: ReadingDirection; label: string }> = [
  { value: 'auto', label: 'Automatic (by language)' },
  { value: 'rtl', label: 'Right to left (manga)' },
  { value: 'ltr', label: 'Left to right (comics)' },
];

// A remembered direction, or 'auto' when what was stored is not one of them.
export function readingDirectionOf(value: unknown): ReadingDirection {
  return READING_DIRECTIONS.find((d) => d.value === value)?.value ?? 'auto';
}

export const CLEANING_MODES: ReadonlyArray<{ value: CleaningMode; label: string }> = [
  { value: 'auto', label: 'Automatic' },
  { value: 'fill', label: 'Fill with the paper colour' },
  { value: 'inpaint', label: 'Paint in from the surroundings' },
  { value: 'model', label: 'Inpainting model' },
];

// A remembered way of cleaning, or 'auto' when what was stored is not one of them.
export function cleaningOf(value: unknown): CleaningMode {
  return CLEANING_MODES.find((c) => c.value === value)?.value ?? 'auto';
}

export type PagePrefs = Pick<
  Prefs,
  | 'mangaSource'
  | 'mangaTarget'
  | 'mangaEngine'
  | 'mangaPersist'
  | 'mangaReadingDirection'
  | 'mangaTranslateOutside'
  | 'mangaCleaning'
>;

// The options a page or folder job is started with, from the remembered
// choices; extra ones (output folder, inline image…) go on top.
export function pageOptionsFrom(p: PagePrefs, debug: boolean, extra: Partial<MangaOptions> = {}): MangaOptions {
  return {
    source: p.mangaSource,
    target: p.mangaTarget,
    translator: p.mangaEngine,
    persist: p.mangaPersist,
    debug,
    readingDirection: readingDirectionOf(p.mangaReadingDirection),
    // Only a stored "no" leaves text outside the bubbles alone.
    translateOutside: p.mangaTranslateOutside !== false,
    cleaning: cleaningOf(p.mangaCleaning),
    ...extra,
  };
}

// Model files named in a load error, to show them as code: quoted paths,
// and the models/... folders the text points to.
export function modelPathsIn(error: string): string[] {
  const out: string[] = [];
  for (const m of error.matchAll(/'([^']+)'/g)) if (/[/\\]|\.onnx$|\.json$/.test(m[1])) out.push(m[1]);
  for (const m of error.matchAll(/\b(models\/[\w./-]*)/g)) if (!out.some((p) => p.includes(m[1]))) out.push(m[1]);
  return out;
}

// Splits a text at the given substrings, for rendering some parts as code.
export function splitAt(text: string, parts: readonly string[]): Array<{ text: string; code: boolean }> {
  const out: Array<{ text: string; code: boolean }> = [];
  let rest = text;
  while (rest) {
    let best = -1;
    let which = '';
    for (const p of parts) {
      const i = rest.indexOf(p);
      if (i >= 0 && (best < 0 || i < best)) {
        best = i;
        which = p;
      }
    }
    if (best < 0) {
      out.push({ text: rest, code: false });
      break;
    }
    if (best > 0) out.push({ text: rest.slice(0, best), code: false });
    out.push({ text: which, code: true });
    rest = rest.slice(best + which.length);
  }
  return out;
}

// Images a manga folder run takes: directly in the folder, of these types.
export const FOLDER_PAGE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'webp']);

export function isFolderPage(path: string): boolean {
  return FOLDER_PAGE_EXTENSIONS.has(extension(path));
}

// Whether a listed page is the result of another listed page (x_translated.png
// beside x.png, or x_manga_translation.jpg beside x.png): the gallery shows
// it with its source instead of as a page of its own.
export function isResultOf(path: string, pages: ReadonlySet<string>): boolean {
  for (const other of pages) {
    if (other === path) continue;
    const o = outputsOf(other);
    if (o.single.includes(path) || o.folder.includes(path)) return true;
  }
  return false;
}

export type PageBadge =
  | { kind: 'none' }
  | { kind: 'pending' }
  | { kind: 'running'; stage: number; detail?: string }
  | { kind: 'done' }
  | { kind: 'failed'; error?: string }
  | { kind: 'skipped' };

export function pageBadge(row: ItemRow | undefined): PageBadge {
  if (!row) return { kind: 'none' };
  switch (row.state) {
    case 'queued':
      return { kind: 'pending' };
    case 'running':
      return { kind: 'running', stage: row.progress, detail: row.detail };
    case 'done':
      return { kind: 'done' };
    case 'failed':
      return { kind: 'failed', error: row.error };
    case 'skipped':
      return { kind: 'skipped' };
  }
}

export function badgeText(b: PageBadge): string {
  switch (b.kind) {
    case 'none':
      return '';
    case 'pending':
      return 'pending';
    case 'running':
      return b.stage > 0 ? `stage ${b.stage} of 6` : 'starting';
    case 'done':
      return 'done';
    case 'failed':
      return 'failed';
    case 'skipped':
      return 'skipped by cancel';
  }
}

// Where a page's translated image is: the output a folder run reported,
// else an existing file by the naming rules (single-page result first), else
// in the output folder of the last run that named one.
export function resultPathFor(
  page: string,
  exists: (p: string) => boolean,
  row?: ItemRow,
  outputFolder?: string,
): string | undefined {
  if (row?.output && exists(row.output)) return row.output;
  const o = outputsOf(page);
  for (const p of [...o.single, ...o.folder]) if (exists(p)) return p;
  if (outputFolder) {
    const p = `${outputFolder.replace(/\/+$/, '')}/${baseName(page)}`;
    if (p !== page && exists(p)) return p;
  }
  return undefined;
}

// The newest job of a kind on a target.
export function latestJob(
  jobs: Record<string, Job>,
  order: readonly string[],
  kind: Job['kind'],
  target: string,
): Job | undefined {
  for (let i = order.length - 1; i >= 0; i--) {
    const j = jobs[order[i]];
    if (j.kind === kind && j.target === target) return j;
  }
  return undefined;
}

// Next page index for a key, stopping at the ends; null when the key does
// not move.
export function stepPage(index: number, count: number, key: string): number | null {
  if (count <= 0) return null;
  let next: number;
  if (key === 'ArrowLeft' || key === 'PageUp') next = index - 1;
  else if (key === 'ArrowRight' || key === 'PageDown') next = index + 1;
  else if (key === 'Home') next = 0;
  else if (key === 'End') next = count - 1;
  else return null;
  return Math.max(0, Math.min(count - 1, next));
}

// A page URL for an <img> of a dropped file: browsers show only these types
// without a decoder of our own.
export function isDroppable(file: { name: string; type: string }): boolean {
  return /^image\//.test(file.type) || /\.(png|jpe?g|webp|gif|bmp|avif)$/i.test(file.name);
}

// Workspace paths: URLs, file kinds and the output naming rules the back
// end follows, from which "translation of" / "original of" links come.

import type { BookOutputFormat, TextOutputMode, VolumeOutputFormat } from './protocol';

export function fileUrl(path: string): string {
  return '/' + path.split('/').map(encodeURIComponent).join('/');
}

export function baseName(path: string): string {
  const i = path.lastIndexOf('/');
  return i < 0 ? path : path.slice(i + 1);
}

export function dirName(path: string): string {
  const i = path.lastIndexOf('/');
  return i < 0 ? '' : path.slice(0, i);
}

export function extension(path: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  return dot <= 0 ? '' : name.slice(dot + 1).toLowerCase();
}

function splitExt(path: string): [stem: string, ext: string] {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return [path, ''];
  const cut = path.length - (name.length - dot);
  return [path.slice(0, cut), path.slice(cut)];
}

export const SERVED_EXTENSIONS = new Set([
  'jpg',
  'jpeg',
  'png',
  'webp',
  'gif',
  'svg',
  'ico',
  'txt',
  'srt',
  'ass',
  'ssa',
  'vtt',
  'pdf',
  'epub',
  'mp3',
  'mp4',
  'wav',
  'html',
  'css',
  'js',
  'mjs',
  'cjs',
  'json',
  'map',
  'xml',
  'woff',
  'woff2',
  'ttf',
  'otf',
]);

const IMAGE_VIEW = new Set(['png', 'jpg', 'jpeg', 'webp', 'gif', 'svg']);
const PAGE_INPUT = new Set(['bmp', 'jpg', 'jpeg', 'avif', 'gif', 'png', 'webp']);
const TEXT_VIEW = new Set(['txt', 'srt', 'ass', 'ssa', 'vtt']);
// Volumes: comic archives and PDFs are read as pages. Plain archives may hold
// pages or anything else (their listing tells), and an EPUB is a volume only
// when it is a comic.
const COMIC_ARCHIVES = new Set(['cbz', 'cb7', 'cbt', 'cbr']);
const PLAIN_ARCHIVES = new Set(['zip', '7z', 'tar', 'rar']);
export const VOLUME_EXTENSIONS: readonly string[] = [...COMIC_ARCHIVES, ...PLAIN_ARCHIVES, 'pdf', 'epub'];
const VOLUME_OUTPUT_EXTENSIONS = new Set(['cbz', 'pdf']);

// The suffixes the back end puts between a source's stem and the extension
// of what it writes for it. Everything here that builds or recognises an
// output name, and every text that shows one, goes by these.
export const SUFFIX_TRANSLATION = '_translation'; // single text or book job
export const SUFFIX_TRANSLATED = '_translated'; // folder run (texts, books, pages)
export const SUFFIX_BILINGUAL = '_bilingual'; // bilingual text or book, single or folder
export const SUFFIX_PAGE_RESULT = '_manga_translation'; // single page job, always .jpg
export const PAGE_RESULT_EXT = '.jpg';
export const SUFFIX_PROGRESS = '_translation_progress'; // a book job's resume state
export const PROGRESS_EXT = '.json';
// A page document is named after the page's output image: <output stem>.page.json.
export const PAGE_DOC_EXT = '.page.json';

// Names folder runs take for earlier outputs and skip, in the order the
// panels list them.
export const EARLIER_TEXT_SUFFIXES = [SUFFIX_TRANSLATED, SUFFIX_TRANSLATION, SUFFIX_BILINGUAL] as const;
export const EARLIER_PAGE_SUFFIXES = [SUFFIX_TRANSLATED, SUFFIX_PAGE_RESULT] as const;

// Single page result of a page whose stem (path without extension) is given.
export function pageResultName(stem: string): string {
  return stem + SUFFIX_PAGE_RESULT + PAGE_RESULT_EXT;
}

export function progressPath(book: string): string {
  return splitExt(book)[0] + SUFFIX_PROGRESS + PROGRESS_EXT;
}

export function isProgressName(path: string): boolean {
  return extension(path) === 'json' && baseName(path).endsWith(SUFFIX_PROGRESS + PROGRESS_EXT);
}

export function pageDocPath(output: string): string {
  return splitExt(output)[0] + PAGE_DOC_EXT;
}

// What a volume's run writes beside it: <stem>_translated.cbz, .pdf, or the
// folder <stem>_translated.
export function volumeOutputPath(volume: string, format: VolumeOutputFormat): string {
  const base = splitExt(volume)[0] + SUFFIX_TRANSLATED;
  return format === 'folder' ? base : `${base}.${format}`;
}

// Cheap test before outputCandidates: whether a name holds any output suffix
// at all (the page result and progress suffixes contain the single job's).
export function mayBeOutputName(name: string): boolean {
  return [SUFFIX_TRANSLATION, SUFFIX_TRANSLATED, SUFFIX_BILINGUAL].some((s) => name.includes(s));
}

export type FileKind =
  'text' | 'book' | 'page' | 'volume' | 'archive' | 'output' | 'progress' | 'other' | 'unsupported';

export interface OutputInfo {
  // The source this file was made from, as the naming rules give it.
  source: string;
  job:
    | 'text'
    | 'text-folder'
    | 'book'
    | 'book-folder'
    | 'book-progress'
    | 'page'
    | 'page-folder'
    | 'volume'
    | 'volume-progress';
}

// The sources a file could be the output of. A name can match more than one
// rule (x_translated.txt from x.txt or x.epub), so all are listed; the caller
// keeps those that exist.
export function outputCandidates(path: string): OutputInfo[] {
  const [stem, ext] = splitExt(path);
  const e = ext.toLowerCase();
  const out: OutputInfo[] = [];
  const strip = (suffix: string) =>
    stem.endsWith(suffix) && baseName(stem).length > suffix.length ? stem.slice(0, -suffix.length) : null;
  if (e === '.txt') {
    const t = strip(SUFFIX_TRANSLATION);
    if (t !== null) {
      out.push({ source: t + ext, job: 'text' });
      out.push({ source: t + '.epub', job: 'book' });
    }
    const f = strip(SUFFIX_TRANSLATED);
    if (f !== null) {
      out.push({ source: f + ext, job: 'text-folder' });
      out.push({ source: f + '.epub', job: 'book-folder' });
    }
    const b = strip(SUFFIX_BILINGUAL);
    if (b !== null) out.push({ source: b + ext, job: 'text' });
  } else if (TEXT_VIEW.has(e.slice(1))) {
    const t = strip(SUFFIX_TRANSLATION);
    if (t !== null) out.push({ source: t + ext, job: 'text' });
  }
  if (e === '.epub') {
    const t = strip(SUFFIX_TRANSLATION) ?? strip(SUFFIX_BILINGUAL);
    if (t !== null) out.push({ source: t + ext, job: 'book' });
    const f = strip(SUFFIX_TRANSLATED);
    if (f !== null) out.push({ source: f + ext, job: 'book-folder' });
  }
  if (VOLUME_OUTPUT_EXTENSIONS.has(e.slice(1))) {
    const v = strip(SUFFIX_TRANSLATED);
    if (v !== null) for (const x of VOLUME_EXTENSIONS) out.push({ source: `${v}.${x}`, job: 'volume' });
  }
  if (e === PROGRESS_EXT) {
    const p = strip(SUFFIX_PROGRESS);
    if (p !== null) {
      out.push({ source: p + '.epub', job: 'book-progress' });
      for (const x of VOLUME_EXTENSIONS) if (x !== 'epub') out.push({ source: `${p}.${x}`, job: 'volume-progress' });
    }
  }
  if (e === PAGE_RESULT_EXT) {
    const m = strip(SUFFIX_PAGE_RESULT);
    if (m !== null) for (const x of PAGE_INPUT) out.push({ source: `${m}.${x}`, job: 'page' });
  }
  if (PAGE_INPUT.has(e.slice(1))) {
    const m = strip(SUFFIX_TRANSLATED);
    if (m !== null) out.push({ source: m + ext, job: 'page-folder' });
  }
  return out;
}

// Outputs a source may have, by job kind; the first of each list is the
// default format's.
export function outputsOf(path: string): { single: string[]; folder: string[]; progress?: string } {
  const [stem, ext] = splitExt(path);
  const e = ext.toLowerCase().slice(1);
  if (e === 'epub') {
    return {
      single: [stem + SUFFIX_TRANSLATION + '.txt', stem + SUFFIX_TRANSLATION + ext, stem + SUFFIX_BILINGUAL + ext],
      folder: [stem + SUFFIX_TRANSLATED + '.txt', stem + SUFFIX_TRANSLATED + ext, stem + SUFFIX_BILINGUAL + ext],
      progress: progressPath(path),
    };
  }
  if (e === 'txt')
    return {
      single: [stem + SUFFIX_TRANSLATION + ext, stem + SUFFIX_BILINGUAL + ext],
      folder: [stem + SUFFIX_TRANSLATED + ext, stem + SUFFIX_BILINGUAL + ext],
    };
  if (PAGE_INPUT.has(e)) return { single: [pageResultName(stem)], folder: [stem + SUFFIX_TRANSLATED + ext] };
  return { single: [], folder: [] };
}

// What a job writes for a source, by the options it runs with.

export function bookOutputPath(book: string, format: BookOutputFormat, folder: boolean): string {
  const [stem, ext] = splitExt(book);
  if (format === 'bilingual_epub') return stem + SUFFIX_BILINGUAL + ext;
  const suffix = folder ? SUFFIX_TRANSLATED : SUFFIX_TRANSLATION;
  return format === 'epub' ? `${stem}${suffix}${ext}` : `${stem}${suffix}.txt`;
}

export function textOutputPath(path: string, mode: TextOutputMode, folder: boolean): string {
  const [stem, ext] = splitExt(path);
  return stem + (mode === 'bilingual' ? SUFFIX_BILINGUAL : folder ? SUFFIX_TRANSLATED : SUFFIX_TRANSLATION) + ext;
}

// Files named as our outputs, which folder runs never take as sources (the
// server leaves them out by name, whether or not their source exists).
export function isEarlierOutput(path: string): boolean {
  const [stem] = splitExt(path);
  return EARLIER_TEXT_SUFFIXES.some((s) => stem.endsWith(s) && baseName(stem).length > s.length);
}

// Images named as our page results, which folder runs never take as pages
// (the server leaves them out by name, whether or not their page exists).
export function isPageResultName(path: string): boolean {
  const stem = baseName(path).replace(/\.[^.]*$/, '');
  return EARLIER_PAGE_SUFFIXES.some((s) => stem.endsWith(s) && stem.length > s.length);
}

const PAGE_RESULT_NAME = new RegExp(`^(.*)${SUFFIX_PAGE_RESULT}\\${PAGE_RESULT_EXT}$`, 'i');
const PAGE_FOLDER_RESULT_NAME = new RegExp(`^(.*)${SUFFIX_TRANSLATED}(\\.[^.]+)$`);

// The source page of a result file, when it exists.
export function sourceOfResult(path: string, exists: (p: string) => boolean): string | undefined {
  const name = baseName(path);
  const dir = dirName(path);
  const m = PAGE_RESULT_NAME.exec(name);
  if (m) {
    for (const e of ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp', 'avif']) {
      for (const x of [e, e.toUpperCase()]) if (exists(`${dir}/${m[1]}.${x}`)) return `${dir}/${m[1]}.${x}`;
    }
  }
  const t = PAGE_FOLDER_RESULT_NAME.exec(name);
  if (t && exists(`${dir}/${t[1]}${t[2]}`)) return `${dir}/${t[1]}${t[2]}`;
  return undefined;
}

// A bilingual text output: its lines do not pair one to one with the source's.
export function isBilingualOutput(path: string): boolean {
  return splitExt(path)[0].endsWith(SUFFIX_BILINGUAL);
}

export function fileKind(path: string, exists: (p: string) => boolean): FileKind {
  const e = extension(path);
  for (const c of outputCandidates(path)) {
    if (exists(c.source)) return c.job === 'book-progress' || c.job === 'volume-progress' ? 'progress' : 'output';
  }
  if (isProgressName(path)) return 'progress';
  if (e === 'txt') return 'text';
  if (e === 'epub') return 'book';
  if (COMIC_ARCHIVES.has(e) || e === 'pdf') return 'volume';
  if (PLAIN_ARCHIVES.has(e)) return 'archive';
  if (PAGE_INPUT.has(e)) return 'page';
  if (SERVED_EXTENSIONS.has(e)) return 'other';
  return 'unsupported';
}

export type ViewKind =
  'image' | 'no-preview-image' | 'text' | 'progress' | 'book' | 'media' | 'embed' | 'raw' | 'unlisted';

export function viewKind(path: string): ViewKind {
  const e = extension(path);
  if (IMAGE_VIEW.has(e)) return 'image';
  if (e === 'bmp' || e === 'avif') return 'no-preview-image';
  if (TEXT_VIEW.has(e)) return 'text';
  if (isProgressName(path)) return 'progress';
  if (e === 'epub') return 'book';
  if (e === 'mp3' || e === 'mp4' || e === 'wav') return 'media';
  if (e === 'pdf' || e === 'html') return 'embed';
  if (SERVED_EXTENSIONS.has(e)) return 'raw';
  return 'unlisted';
}

export function isTextSource(path: string): boolean {
  return extension(path) === 'txt';
}
export function isBook(path: string): boolean {
  return extension(path) === 'epub';
}
export function isPageInput(path: string): boolean {
  return PAGE_INPUT.has(extension(path));
}
// A file the volume reader may take (its listing tells whether it holds pages).
export function isVolumeName(path: string): boolean {
  return VOLUME_EXTENSIONS.includes(extension(path));
}

// Workspace paths: URLs, file kinds and the output naming rules the back
// end follows, from which "translation of" / "original of" links come.

import type { BookOutputFormat, TextOutputMode } from './protocol';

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

export type FileKind = 'text' | 'book' | 'page' | 'output' | 'progress' | 'other' | 'unsupported';

export interface OutputInfo {
  // The source this file was made from, as the naming rules give it.
  source: string;
  job: 'text' | 'text-folder' | 'book' | 'book-folder' | 'book-progress' | 'page' | 'page-folder';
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
    const t = strip('_translation');
    if (t !== null) {
      out.push({ source: t + ext, job: 'text' });
      out.push({ source: t + '.epub', job: 'book' });
    }
    const f = strip('_translated');
    if (f !== null) {
      out.push({ source: f + ext, job: 'text-folder' });
      out.push({ source: f + '.epub', job: 'book-folder' });
    }
    const b = strip('_bilingual');
    if (b !== null) out.push({ source: b + ext, job: 'text' });
  } else if (TEXT_VIEW.has(e.slice(1))) {
    const t = strip('_translation');
    if (t !== null) out.push({ source: t + ext, job: 'text' });
  }
  if (e === '.epub') {
    const t = strip('_translation') ?? strip('_bilingual');
    if (t !== null) out.push({ source: t + ext, job: 'book' });
    const f = strip('_translated');
    if (f !== null) out.push({ source: f + ext, job: 'book-folder' });
  }
  if (e === '.json') {
    const p = strip('_translation_progress');
    if (p !== null) out.push({ source: p + '.epub', job: 'book-progress' });
  }
  if (e === '.jpg') {
    const m = strip('_manga_translation');
    if (m !== null) for (const x of PAGE_INPUT) out.push({ source: `${m}.${x}`, job: 'page' });
  }
  if (PAGE_INPUT.has(e.slice(1))) {
    const m = strip('_translated');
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
      single: [`${stem}_translation.txt`, `${stem}_translation${ext}`, `${stem}_bilingual${ext}`],
      folder: [`${stem}_translated.txt`, `${stem}_translated${ext}`, `${stem}_bilingual${ext}`],
      progress: `${stem}_translation_progress.json`,
    };
  }
  if (e === 'txt')
    return {
      single: [`${stem}_translation${ext}`, `${stem}_bilingual${ext}`],
      folder: [`${stem}_translated${ext}`, `${stem}_bilingual${ext}`],
    };
  if (PAGE_INPUT.has(e)) return { single: [`${stem}_manga_translation.jpg`], folder: [`${stem}_translated${ext}`] };
  return { single: [], folder: [] };
}

// What a job writes for a source, by the options it runs with.

export function bookOutputPath(book: string, format: BookOutputFormat, folder: boolean): string {
  const [stem, ext] = splitExt(book);
  if (format === 'bilingual_epub') return `${stem}_bilingual${ext}`;
  const suffix = folder ? '_translated' : '_translation';
  return format === 'epub' ? `${stem}${suffix}${ext}` : `${stem}${suffix}.txt`;
}

export function textOutputPath(path: string, mode: TextOutputMode, folder: boolean): string {
  const [stem, ext] = splitExt(path);
  return `${stem}${mode === 'bilingual' ? '_bilingual' : folder ? '_translated' : '_translation'}${ext}`;
}

// Files named as our outputs, which folder runs never take as sources (the
// server leaves them out by name, whether or not their source exists).
export function isEarlierOutput(path: string): boolean {
  const [stem] = splitExt(path);
  return ['_translated', '_translation', '_bilingual'].some(
    (s) => stem.endsWith(s) && baseName(stem).length > s.length,
  );
}

// A bilingual text output: its lines do not pair one to one with the source's.
export function isBilingualOutput(path: string): boolean {
  return splitExt(path)[0].endsWith('_bilingual');
}

export function fileKind(path: string, exists: (p: string) => boolean): FileKind {
  const e = extension(path);
  for (const c of outputCandidates(path)) {
    if (exists(c.source)) return c.job === 'book-progress' ? 'progress' : 'output';
  }
  if (e === 'json' && baseName(path).endsWith('_translation_progress.json')) return 'progress';
  if (e === 'txt') return 'text';
  if (e === 'epub') return 'book';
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
  if (e === 'json' && baseName(path).endsWith('_translation_progress.json')) return 'progress';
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

// Job records kept by this tab. A job's key is the file path for single text
// and book jobs (the server echoes it) and a client-chosen id otherwise.

import type { BookOutputFormat, MangaStage, TextOutputMode } from './protocol';
import type { ProgressSample } from './eta';

export type JobKind = 'text' | 'text-folder' | 'book' | 'book-folder' | 'page' | 'page-folder';

export type JobState =
  | 'queued' // waiting in this tab for the previous job of its kind
  | 'requested' // sent, nothing heard back yet
  | 'running'
  | 'cancelling'
  | 'done'
  | 'failed'
  | 'cancelled'
  | 'refused'
  | 'interrupted';

export const ACTIVE_STATES: ReadonlySet<JobState> = new Set(['requested', 'running', 'cancelling']);
export const TERMINAL_STATES: ReadonlySet<JobState> = new Set([
  'done',
  'failed',
  'cancelled',
  'refused',
  'interrupted',
]);

export type ItemState = 'queued' | 'running' | 'done' | 'failed' | 'skipped';

export interface ItemRow {
  path: string;
  state: ItemState;
  progress: number; // percent, or stage k of 6 for pages
  output?: string;
  error?: string;
  stage?: MangaStage;
  detail?: string;
}

export interface FeedRow {
  index: number; // 1-based segment or line number
  original: string;
  translation: string;
}

export interface Job {
  id: string;
  kind: JobKind;
  key: string;
  target: string; // the file or folder the job works on
  state: JobState;
  current: number;
  total: number;
  samples: ProgressSample[];
  createdAt: number;
  sentAt?: number;
  startedAt?: number; // first sign of life from the server
  updatedAt: number;
  endedAt?: number;
  sawStart: boolean;
  stalled: boolean;
  feed: FeedRow[];
  items: ItemRow[];
  itemIndex: number;
  succeeded: number;
  failed: number;
  outputPath?: string;
  error?: string; // the server's text, as sent
  errorStage?: string;
  notice?: string; // what a terminal state means for the user's files
  chunkSize?: number;
  resumeFrom?: number; // book: first segment of this run
  image?: string; // page result as a data URL
  inline?: string; // file name of an inline page
  manga?: MangaOptions; // what a page or manga folder job was asked with
  output?: OutputOptions; // what a text or book job (or folder) writes
  // Joining a job this tab did not start (or lost with its connection):
  // pending until attach_job is sent, sent until the server answers.
  attach?: 'pending' | 'sent' | 'yes';
  elsewhere?: boolean; // started by another tab, or by this page before a reload
}

// What a text or book job writes, and whether a folder run leaves files
// whose output exists.
export interface OutputOptions {
  format?: BookOutputFormat;
  mode?: TextOutputMode;
  skipExisting?: boolean;
}

// The choices a manga page or folder job is started with.
export interface MangaOptions {
  source: string;
  target: string;
  translator: string; // '' = the active engine
  persist?: boolean;
  debug?: boolean;
  outputFolder?: string; // folders only; '' = beside the pages
  skipExisting?: boolean; // folders only: pages whose result exists are left
  imageBase64?: string; // inline pages: the dropped file as a data URL
  originalUrl?: string; // inline pages: a Blob URL of the dropped file
}

export const FEED_CAP = 200;

export function newJob(p: {
  id: string;
  kind: JobKind;
  key: string;
  target: string;
  state?: JobState;
  now: number;
  chunkSize?: number;
  inline?: string;
  manga?: MangaOptions;
  output?: OutputOptions;
}): Job {
  return {
    id: p.id,
    kind: p.kind,
    key: p.key,
    target: p.target,
    state: p.state ?? 'queued',
    current: 0,
    total: 0,
    samples: [],
    createdAt: p.now,
    updatedAt: p.now,
    sawStart: false,
    stalled: false,
    feed: [],
    items: [],
    itemIndex: -1,
    succeeded: 0,
    failed: 0,
    chunkSize: p.chunkSize,
    inline: p.inline,
    manga: p.manga,
    output: p.output,
  };
}

// Kinds of which only one may run per connection: a second request would
// silently cancel the first, so further ones wait in this tab.
export const SINGLE_PER_CONNECTION: ReadonlySet<JobKind> = new Set(['text', 'book', 'page']);

export const KIND_LABEL: Record<JobKind, string> = {
  text: 'Text file',
  'text-folder': 'Text folder',
  book: 'EPUB book',
  'book-folder': 'EPUB folder',
  page: 'Manga page',
  'page-folder': 'Manga folder',
};

// An interrupted job while the page reconnects: the server keeps single
// text and book jobs for 30 s, and folder runs while someone follows them.
export const INTERRUPTED_NOTICE: Record<JobKind, string> = {
  text: 'Connection lost: the job continues if this page reconnects within 30 s; otherwise it stops and its partial work is lost.',
  'text-folder':
    'Connection lost: the folder run continues only if this page reconnects in time; files finished before stay.',
  book: 'Connection lost: the job continues if this page reconnects within 30 s; otherwise it stops with its progress saved.',
  'book-folder':
    'Connection lost: the folder run continues only if this page reconnects in time; books finished before stay.',
  page: 'Connection lost: the page job was stopped.',
  'page-folder': 'Connection lost: the batch may still be running on the server; results will appear in the tree.',
};

// What an interrupted job left behind once the server no longer lists it.
export const STOPPED_NOTICE: Record<JobKind, string> = {
  text: 'Connection lost: the text file job was stopped and its partial work is lost.',
  'text-folder': 'Connection lost: the folder run stopped; files finished before stay.',
  book: 'Connection lost: the book job stopped; its progress is saved and it can be resumed.',
  'book-folder': 'Connection lost: the folder run stopped; books finished before stay.',
  page: 'Connection lost: the page job was stopped.',
  'page-folder': 'The batch is no longer running on the server; its results are in the tree.',
};

// Fraction done, 0..1, or null when unknown.
export function fractionDone(job: Job): number | null {
  if (job.kind === 'text-folder' || job.kind === 'book-folder' || job.kind === 'page-folder') {
    if (!job.sawStart || job.total <= 0) return job.sawStart && job.total === 0 ? 1 : null;
    return Math.min(1, job.current / job.total);
  }
  if (job.total <= 0) return null;
  return Math.min(1, job.current / job.total);
}

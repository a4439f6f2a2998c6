// Job records kept by this tab. A job's key is the file path for single text
// and book jobs (the server echoes it) and a client-chosen id otherwise.

import type {
  BookOutputFormat,
  CleaningMode,
  ErrorCode,
  MangaStage,
  ReadingDirection,
  ServerType,
  TextOutputMode,
  Usage,
  VolumeOutputFormat,
} from './protocol';
import type { ProgressSample } from './eta';

export type JobKind = 'text' | 'text-folder' | 'book' | 'book-folder' | 'page' | 'page-folder' | 'volume';

export type JobState =
  | 'queued' // waiting in this tab for the previous job of its kind
  | 'requested' // sent, nothing heard back yet
  | 'waiting' // queued on the server behind another job (a volume behind a volume)
  | 'running'
  | 'cancelling'
  | 'done'
  | 'failed'
  | 'cancelled'
  | 'refused'
  | 'interrupted';

export const ACTIVE_STATES: ReadonlySet<JobState> = new Set(['requested', 'waiting', 'running', 'cancelling']);
export const TERMINAL_STATES: ReadonlySet<JobState> = new Set([
  'done',
  'failed',
  'cancelled',
  'refused',
  'interrupted',
]);

export type ItemState = 'queued' | 'running' | 'done' | 'failed' | 'skipped';

export interface ItemRow {
  path: string; // a volume's page: its index, as a key
  state: ItemState;
  progress: number; // percent, or stage k of 6 for pages
  output?: string;
  error?: string;
  stage?: MangaStage;
  detail?: string;
  index?: number; // a volume's page, from 0
  name?: string; // a volume's page: its name in the volume
  stageTotal?: number; // a volume's page: the stages of its pipeline
  textBlocks?: number; // a finished volume page: the text blocks found
  changed?: boolean; // a finished volume page: something was typeset (else it is left as it came)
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
  unchanged?: number; // volume: pages finished without text to translate
  queuePosition?: number; // waiting: 1 is next
  error?: string; // the server's text, as sent
  errorCode?: ErrorCode;
  errorReply?: ServerType; // the reply that carried the error
  errorStage?: string;
  notice?: string; // what a terminal state means for the user's files
  usage?: Usage; // what the engine reported the run cost, from its outcome
  chunkSize?: number;
  resumeFrom?: number; // book: first segment of this run; volume: pages an earlier run finished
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
  readingDirection?: ReadingDirection; // absent: 'auto'
  translateOutside?: boolean; // absent: true
  cleaning?: CleaningMode; // absent: 'auto'
  outputFolder?: string; // folders only; '' = beside the pages
  skipExisting?: boolean; // folders only: pages whose result exists are left
  volumeFormat?: VolumeOutputFormat; // volumes only: what the run writes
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

// A run's cost as the engine reported it: "3 requests · 1,234 tokens in · 567 out".
export function formatUsage(u: Usage, locale?: string): string {
  const n = (v: number) => v.toLocaleString(locale);
  return `${n(u.requests)} request${u.requests === 1 ? '' : 's'} · ${n(u.tokens_in)} token${u.tokens_in === 1 ? '' : 's'} in · ${n(u.tokens_out)} out`;
}

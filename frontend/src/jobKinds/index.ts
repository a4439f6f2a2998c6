// The one table of job kinds. A new kind is a module beside this one and a
// line in JOB_KINDS; the store, the reducer and the joining of running jobs
// go through the table.

import type { ServerJobKind } from '../protocol';
import type { Job, JobKind } from '../jobs';
import type { State } from '../reducer';
import type { JobKindModule } from './types';
import type { JobMessage } from './messages';
import { keepUsage } from './shared';
import { textFile } from './textFile';
import { book } from './book';
import { textFolder } from './textFolder';
import { bookFolder } from './bookFolder';
import { page } from './page';
import { pageFolder } from './pageFolder';
import { volume } from './volume';

export type { JobKindModule } from './types';
export type { JobMessage } from './messages';

export const JOB_KINDS: Record<JobKind, JobKindModule> = {
  text: textFile,
  book,
  'text-folder': textFolder,
  'book-folder': bookFolder,
  page,
  'page-folder': pageFolder,
  volume,
};

export function jobKind(kind: JobKind): JobKindModule {
  return JOB_KINDS[kind];
}

const BY_SERVER_KIND = new Map<string, JobKindModule>(Object.values(JOB_KINDS).map((m) => [m.serverKind, m]));

export function kindOfServer(serverKind: ServerJobKind): JobKindModule | undefined {
  return BY_SERVER_KIND.get(serverKind);
}

// Which kind reduces each job message. Every job message has its kind: the
// check below fails to compile when one is missing from all lists.
const OWNER = new Map<string, JobKindModule>();
for (const m of Object.values(JOB_KINDS)) for (const t of m.messages) OWNER.set(t, m);
type Listed =
  | (typeof textFile.messages)[number]
  | (typeof book.messages)[number]
  | (typeof textFolder.messages)[number]
  | (typeof bookFolder.messages)[number]
  | (typeof page.messages)[number]
  | (typeof pageFolder.messages)[number]
  | (typeof volume.messages)[number];
const everyJobMessageListed: Exclude<JobMessage['type'], Listed> extends never ? true : never = true;
void everyJobMessageListed;

export function isJobMessage(msg: { type: string }): msg is JobMessage {
  return OWNER.has(msg.type);
}

export function reduceJobMessage(state: State, msg: JobMessage, now: number): State {
  const owner = OWNER.get(msg.type);
  if (!owner) return state;
  const next = owner.reduce(state, msg, now);
  if (!('usage' in msg) || !msg.usage) return next;
  const key = owner.keyedByPath ? ('file_path' in msg ? msg.file_path : '') : 'job_id' in msg ? msg.job_id : '';
  return keepUsage(state, next, owner.kind, key, msg.usage);
}

export const KIND_LABEL = Object.fromEntries(Object.values(JOB_KINDS).map((m) => [m.kind, m.label])) as Record<
  JobKind,
  string
>;

// Fraction done, 0..1, or null when unknown.
export function fractionDone(job: Job): number | null {
  if (JOB_KINDS[job.kind].folder) {
    if (!job.sawStart || job.total <= 0) return job.sawStart && job.total === 0 ? 1 : null;
    return Math.min(1, job.current / job.total);
  }
  if (job.total <= 0) return null;
  return Math.min(1, job.current / job.total);
}

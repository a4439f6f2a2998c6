// Steps the job kinds share: finding a job by key, progress, feeds, item rows,
// and the ends of single-file and folder jobs.

import type { ErrorCode, ServerType, Usage } from '../protocol';
import { addSample } from '../eta';
import { ACTIVE_STATES, FEED_CAP, type ItemRow, type Job, type JobKind } from '../jobs';
import type { State } from '../reducer';

export function updateJob(state: State, id: string, f: (j: Job) => Job): State {
  const j = state.jobs[id];
  if (!j) return state;
  const next = f(j);
  return next === j ? state : { ...state, jobs: { ...state.jobs, [id]: next } };
}

// The newest job of a kind with this key that the server may still talk about.
export function findLive(state: State, kind: JobKind, key: string): Job | undefined {
  for (let i = state.jobOrder.length - 1; i >= 0; i--) {
    const j = state.jobs[state.jobOrder[i]];
    if (j.kind === kind && j.key === key && ACTIVE_STATES.has(j.state)) return j;
  }
  return undefined;
}

// A folder batch may also report after this tab gave it up (interrupted).
export function findByKey(state: State, kind: JobKind, key: string): Job | undefined {
  const live = findLive(state, kind, key);
  if (live) return live;
  for (let i = state.jobOrder.length - 1; i >= 0; i--) {
    const j = state.jobs[state.jobOrder[i]];
    if (j.kind === kind && j.key === key) return j;
  }
  return undefined;
}

// Applies f to the job found, if any.
export function onJob(state: State, job: Job | undefined, f: (j: Job) => Job): State {
  return job ? updateJob(state, job.id, f) : state;
}

export function progressed(j: Job, current: number, total: number, now: number): Job {
  return {
    ...j,
    state: j.state === 'cancelling' ? 'cancelling' : 'running',
    current,
    total,
    sawStart: true,
    stalled: false,
    startedAt: j.startedAt ?? now,
    updatedAt: now,
    samples: addSample(j.samples, { at: now, done: current }),
  };
}

export function pushFeed(feed: readonly Job['feed'][number][], row: Job['feed'][number]): Job['feed'] {
  const next = feed.length >= FEED_CAP ? feed.slice(feed.length - FEED_CAP + 1) : feed.slice();
  next.push(row);
  return next;
}

export function setItem(items: readonly ItemRow[], path: string, f: (r: ItemRow) => ItemRow): ItemRow[] {
  let found = false;
  const next = items.map((r) => {
    if (r.path !== path) return r;
    found = true;
    return f(r);
  });
  if (!found) next.push(f({ path, state: 'queued', progress: 0 }));
  return next;
}

export const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
export const str = (v: unknown): string | undefined => (typeof v === 'string' && v ? v : undefined);

// A request the server turned down before any work: the file was not there,
// not of the kind, or not named.
const REFUSAL_CODES: ReadonlySet<ErrorCode> = new Set(['bad_request', 'path_outside', 'not_found', 'unsupported_type']);

export interface ErrorReply {
  type: ServerType;
  error: string;
  code?: ErrorCode;
}

// The end of a single text or book job that did not complete.
export function endSingle(j: Job, reply: ErrorReply, cancelNotice: string, now: number): Job {
  const failure = { error: reply.error, errorCode: reply.code, errorReply: reply.type };
  if (reply.code === 'cancelled') return { ...j, state: 'cancelled', endedAt: now, ...failure, notice: cancelNotice };
  const refused = j.current === 0 && !!reply.code && REFUSAL_CODES.has(reply.code);
  return { ...j, state: refused ? 'refused' : 'failed', endedAt: now, ...failure };
}

// An outcome may tell what the run cost. It goes on the record the outcome
// ended: looked up before the reduction, while that job is still live, and
// kept only when the reduction changed it.
export function keepUsage(before: State, after: State, kind: JobKind, key: string, usage: Usage): State {
  const job = findByKey(before, kind, key);
  if (!job || after.jobs[job.id] === before.jobs[job.id]) return after;
  return updateJob(after, job.id, (j) => ({ ...j, usage }));
}

export function completed(j: Job, outputPath: string, now: number): Job {
  return { ...j, state: 'done', current: j.total || j.current, outputPath, endedAt: now, stalled: false };
}

// A folder run's item list as the server announced it; its clock starts now.
export function folderStarted(j: Job, total: number, paths: string[], now: number): Job {
  return {
    ...j,
    state: j.state === 'cancelling' ? 'cancelling' : 'running',
    sawStart: true,
    stalled: false,
    startedAt: now,
    updatedAt: now,
    total,
    items: paths.map((path) => ({ path, state: 'queued', progress: 0 })),
    samples: addSample([], { at: now, done: 0 }),
  };
}

// Rows still open when a run was cancelled.
export function skipOpenItems(items: readonly ItemRow[]): ItemRow[] {
  return items.map((r) => (r.state === 'queued' || r.state === 'running' ? { ...r, state: 'skipped' } : r));
}

// A text or book job's latest progress, for a record joining it midway.
export function joinedSingle(j: Job, p: Record<string, unknown>, now: number): Job {
  const current = num(p.current);
  const total = num(p.total);
  if (current === undefined || total === undefined) return { ...j };
  const next = progressed(j, current, total, now);
  const original = str(p.current_text);
  if (original !== undefined) {
    next.feed = pushFeed(next.feed, { index: current, original, translation: String(p.translated_text ?? '') });
  }
  return next;
}

// One volume (comic archive, PDF, comic EPUB) translated page by page into
// one output; keyed by a client id. The server runs one volume at a time and
// queues the others; a cancel pauses a running volume (its finished pages
// stay, and the next run goes on after them) or takes a queued one out.

import type { ItemRow, Job } from '../jobs';
import type { VolumeRunMessage } from '../protocol';
import type { JobKindModule } from './types';
import { findByKey, num, onJob, progressed, str } from './shared';
import { addSample } from '../eta';

// The rows of a run are the pages it has touched, in page order, keyed by index.
export function setPageRow(items: readonly ItemRow[], index: number, f: (r: ItemRow) => ItemRow): ItemRow[] {
  const at = items.findIndex((r) => r.index === index);
  if (at >= 0) {
    const next = items.slice();
    next[at] = f(items[at]);
    return next;
  }
  const row = f({ path: String(index), index, state: 'queued', progress: 0 });
  const before = items.findIndex((r) => (r.index ?? 0) > index);
  return before < 0 ? [...items, row] : [...items.slice(0, before), row, ...items.slice(before)];
}

// The bar counts the pages this run has ended: the server's count of pages
// finished (`current`, which leaves failed ones out) and this run's failures.
function pageEnded(j: Job, now: number, finished?: number): Job {
  const done = finished !== undefined ? finished + j.failed : Math.floor(j.current) + 1;
  return progressed(j, Math.min(j.total || Infinity, done), j.total, now);
}

export const volume = {
  kind: 'volume',
  serverKind: 'manga_volume',
  label: 'Volume',
  single: false,
  keyedByPath: false,
  folder: true,
  interruptedNotice:
    'Connection lost: the volume may still be running on the server. Its finished pages are kept; translating it again goes on after them.',
  stoppedNotice:
    'The volume is no longer running on the server. Its finished pages are kept; translating it again goes on after them.',
  messages: [
    'volume_queued',
    'volume_started',
    'volume_page_progress',
    'volume_page_complete',
    'volume_page_error',
    'volume_complete',
    'volume_cancelled',
    'volume_error',
  ],
  start(job) {
    const m = job.manga;
    return {
      msg: {
        type: 'translate_volume',
        path: job.target,
        job_id: job.key,
        output_format: m?.volumeFormat ?? 'cbz',
        reading_direction: m?.readingDirection ?? 'auto',
        translate_outside: m?.translateOutside ?? true,
        cleaning: m?.cleaning ?? 'auto',
        ...(m ? { source_lang: m.source, target_lang: m.target, translator: m.translator } : {}),
      },
    };
  },
  cancel: (job) => ({ type: 'cancel_volume', job_id: job.key }),
  reduce(state, m, now) {
    const msg = m as VolumeRunMessage;
    // A refused listing, status or rebuild names no job: the view that asked takes it.
    if (msg.job_id === undefined) return state;
    const apply = (f: (j: Job) => Job) => onJob(state, findByKey(state, 'volume', msg.job_id!), f);
    switch (msg.type) {
      case 'volume_queued':
        return apply((j) => ({
          ...j,
          state: j.state === 'cancelling' ? 'cancelling' : 'waiting',
          queuePosition: msg.position,
          stalled: false,
          updatedAt: now,
        }));
      case 'volume_started':
        return apply((j) => ({
          ...j,
          state: j.state === 'cancelling' ? 'cancelling' : 'running',
          sawStart: true,
          stalled: false,
          queuePosition: undefined,
          startedAt: now,
          updatedAt: now,
          total: msg.total_pages,
          current: msg.completed,
          resumeFrom: msg.completed > 0 ? msg.completed : undefined,
          items: [],
          samples: addSample([], { at: now, done: msg.completed }),
        }));
      case 'volume_page_progress':
        return apply((j) => ({
          ...progressed(
            j,
            msg.current + j.failed + (msg.stage_total > 0 ? Math.min(1, msg.stage_current / msg.stage_total) : 0),
            msg.total,
            now,
          ),
          queuePosition: undefined,
          itemIndex: msg.index,
          items: setPageRow(j.items, msg.index, (r) => ({
            ...r,
            state: 'running',
            progress: msg.stage_current,
            stageTotal: msg.stage_total,
            stage: msg.stage,
            detail: msg.detail,
          })),
        }));
      case 'volume_page_complete': {
        // A page with nothing typeset (no text, or only text left as drawn) goes out as it came.
        const changed = msg.changed ?? msg.text_blocks > 0;
        return apply((j) => ({
          ...pageEnded(j, now, msg.current),
          succeeded: j.succeeded + (changed ? 1 : 0),
          unchanged: (j.unchanged ?? 0) + (changed ? 0 : 1),
          items: setPageRow(j.items, msg.index, (r) => ({
            ...r,
            name: msg.name,
            state: 'done',
            progress: r.stageTotal ?? r.progress,
            textBlocks: msg.text_blocks,
            changed,
            error: undefined,
          })),
        }));
      }
      case 'volume_page_error':
        return apply((j) => ({
          ...pageEnded({ ...j, failed: j.failed + 1 }, now),
          items: setPageRow(j.items, msg.index, (r) => ({ ...r, name: msg.name, state: 'failed', error: msg.error })),
        }));
      case 'volume_complete':
        return apply((j) => ({
          ...j,
          state: 'done',
          endedAt: now,
          stalled: false,
          queuePosition: undefined,
          current: j.total || j.current,
          outputPath: msg.output_path || undefined,
          succeeded: msg.translated,
          unchanged: msg.unchanged,
          failed: msg.failed,
        }));
      case 'volume_cancelled':
        return apply((j) => ({
          ...j,
          state: 'cancelled',
          endedAt: now,
          queuePosition: undefined,
          items: j.items.map((r) => (r.state === 'running' ? { ...r, state: 'skipped' } : r)),
          notice: j.sawStart
            ? `Paused after ${msg.completed} of ${msg.total} pages. The finished pages are kept: translating the volume again goes on from there.`
            : 'Taken out of the queue before it started.',
        }));
      case 'volume_error':
        return apply((j) => {
          // A cancel the server could not match: the run itself goes on.
          if (msg.code === 'unknown_job' && j.state === 'cancelling')
            return { ...j, state: j.sawStart ? 'running' : 'waiting', notice: msg.error };
          const failure = { endedAt: now, error: msg.error, errorCode: msg.code, errorReply: msg.type };
          if (msg.code === 'cancelled') return { ...j, ...failure, state: 'cancelled' };
          return { ...j, ...failure, queuePosition: undefined, state: j.sawStart ? 'failed' : 'refused' };
        });
      default:
        return state;
    }
  },
  joined(j, p, now) {
    // A queued volume is listed with the stage "queued".
    if (p.stage === 'queued') return { ...j, state: 'waiting', queuePosition: num(p.position) };
    let next: Job = { ...j };
    const total = num(p.total) ?? num(p.total_pages);
    const current = num(p.current) ?? num(p.completed) ?? 0;
    const index = num(p.index);
    const stageCurrent = num(p.stage_current) ?? 0;
    const stageTotal = num(p.stage_total) ?? 0;
    if (total !== undefined) {
      next = progressed(next, current + (stageTotal > 0 ? Math.min(1, stageCurrent / stageTotal) : 0), total, now);
    }
    if (index !== undefined) {
      next.itemIndex = index;
      next.items = setPageRow(next.items, index, (r) => ({
        ...r,
        state: 'running',
        progress: stageCurrent,
        stageTotal: stageTotal || undefined,
        stage: str(p.stage) as ItemRow['stage'],
        detail: str(p.detail),
      }));
    }
    return next;
  },
} satisfies JobKindModule;

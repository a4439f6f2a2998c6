// Text and book folder runs: one batch keyed by a client id, its files in
// the order the server announced them.

import type { FolderMessage } from '../protocol';
import type { Job, JobKind } from '../jobs';
import type { State } from '../reducer';
import type { JobMessage } from './messages';
import { findByKey, folderStarted, num, onJob, progressed, setItem, skipOpenItems, str } from './shared';

interface FolderTerms {
  kind: JobKind;
  unit: string; // what the folder holds, singular
  noneFound: string; // the notice when the folder held nothing to translate
}

function folderEnd(j: Job, terms: FolderTerms, serverSucceeded: number, serverFailed: number, now: number): Job {
  if (!j.sawStart && j.state === 'cancelling') {
    return { ...j, state: 'cancelled', endedAt: now, notice: 'Cancelled before it started.' };
  }
  if (!j.sawStart) {
    return {
      ...j,
      state: 'refused',
      endedAt: now,
      error: j.error ?? 'Refused: folder missing, outside the workspace, or no id',
    };
  }
  if (j.state === 'cancelling') {
    // The server reports 0/0 after a cancel; this tab's own tally is what happened.
    const done = j.succeeded;
    return {
      ...j,
      state: 'cancelled',
      endedAt: now,
      items: skipOpenItems(j.items),
      notice: `Cancelled after ${done} ${terms.unit}${done === 1 ? '' : 's'}; ${done === 1 ? 'its output stays' : 'their outputs stay'}.`,
    };
  }
  return {
    ...j,
    state: 'done',
    endedAt: now,
    current: j.total,
    succeeded: Math.max(j.succeeded, serverSucceeded),
    failed: Math.max(j.failed, serverFailed),
    notice: j.total === 0 ? terms.noneFound : undefined,
  };
}

export function reduceFolderBatch(state: State, terms: FolderTerms, m: JobMessage, now: number): State {
  const msg = m as FolderMessage;
  const apply = (f: (j: Job) => Job) => onJob(state, findByKey(state, terms.kind, msg.job_id), f);
  switch (msg.type) {
    case 'txt_folder_started':
    case 'epub_folder_started':
      return apply((j) => folderStarted(j, msg.total, msg.files, now));
    case 'txt_folder_file_started':
    case 'epub_folder_file_started':
      return apply((j) => ({
        ...progressed(j, msg.index, msg.total, now),
        itemIndex: msg.index,
        items: setItem(j.items, msg.file_path, (r) => ({ ...r, state: 'running', progress: 0 })),
      }));
    case 'txt_folder_file_skipped':
    case 'epub_folder_file_skipped':
      return apply((j) => ({
        ...progressed(j, msg.index + 1, msg.total, now),
        itemIndex: msg.index,
        items: setItem(j.items, msg.file_path, (r) => ({ ...r, state: 'skipped', progress: 100 })),
      }));
    case 'txt_folder_file_progress':
    case 'epub_folder_file_progress':
      return apply((j) => ({
        ...progressed(j, Math.max(0, j.itemIndex) + msg.progress / 100, j.total, now),
        items: setItem(j.items, msg.file_path, (r) => ({ ...r, state: 'running', progress: msg.progress })),
      }));
    case 'txt_folder_file_complete':
    case 'epub_folder_file_complete':
      return apply((j) => ({
        ...progressed(j, Math.max(0, j.itemIndex) + 1, j.total, now),
        succeeded: j.succeeded + 1,
        items: setItem(j.items, msg.file_path, (r) => ({
          ...r,
          state: 'done',
          progress: 100,
          output: msg.output_path,
        })),
      }));
    case 'txt_folder_file_error':
    case 'epub_folder_file_error':
      return apply((j) => ({
        ...progressed(j, Math.max(0, j.itemIndex) + 1, j.total, now),
        failed: j.failed + 1,
        items: setItem(j.items, msg.file_path, (r) => ({ ...r, state: 'failed', error: msg.error })),
      }));
    case 'txt_folder_complete':
    case 'epub_folder_complete':
      return apply((j) => folderEnd(j, terms, msg.succeeded, msg.failed, now));
    default:
      return state;
  }
}

// A folder run's latest progress, for a record joining it midway.
export function joinedFolder(j: Job, p: Record<string, unknown>, now: number): Job {
  let next: Job = { ...j };
  const file = str(p.file_path);
  const index = num(p.index);
  const total = num(p.total);
  const percent = num(p.progress);
  if (index !== undefined) next.itemIndex = index;
  if (total !== undefined) next.total = total;
  if (file)
    next.items = setItem(next.items, file, (r) => ({ ...r, state: 'running', progress: percent ?? r.progress }));
  if (next.total > 0) next = progressed(next, Math.max(0, next.itemIndex) + (percent ?? 0) / 100, next.total, now);
  return next;
}

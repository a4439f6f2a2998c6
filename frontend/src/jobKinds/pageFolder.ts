// The pages directly in a folder, one after another; keyed by a client id.

import type { ItemRow, Job } from '../jobs';
import type { MangaFolderMessage } from '../protocol';
import type { JobKindModule } from './types';
import { findByKey, folderStarted, num, onJob, progressed, setItem, skipOpenItems, str } from './shared';

export const pageFolder = {
  kind: 'page-folder',
  serverKind: 'manga_folder',
  label: 'Manga folder',
  single: false,
  keyedByPath: false,
  folder: true,
  interruptedNotice: 'Connection lost: the batch may still be running on the server; results will appear in the tree.',
  stoppedNotice: 'The batch is no longer running on the server; its results are in the tree.',
  messages: [
    'manga_folder_images_found',
    'manga_folder_image_started',
    'manga_folder_image_skipped',
    'manga_folder_image_progress',
    'manga_folder_image_complete',
    'manga_folder_image_error',
    'manga_folder_cancelled',
    'manga_folder_complete',
  ],
  start(job) {
    const m = job.manga;
    return {
      msg: {
        type: 'translate_manga_folder',
        job_id: job.key,
        folder_path: job.target,
        reading_direction: m?.readingDirection ?? 'auto',
        translate_outside: m?.translateOutside ?? true,
        cleaning: m?.cleaning ?? 'auto',
        ...(m ? { source_lang: m.source, target_lang: m.target, translator: m.translator } : {}),
        ...(m?.outputFolder ? { output_folder: m.outputFolder } : {}),
        ...(m?.skipExisting ? { skip_existing: true } : {}),
      },
    };
  },
  cancel: (job) => ({ type: 'cancel_manga_folder', job_id: job.key }),
  reduce(state, m, now) {
    const msg = m as MangaFolderMessage;
    const apply = (f: (j: Job) => Job) => onJob(state, findByKey(state, 'page-folder', msg.job_id), f);
    switch (msg.type) {
      case 'manga_folder_images_found':
        return apply((j) => folderStarted(j, msg.total, msg.images, now));
      case 'manga_folder_image_started':
        return apply((j) => ({
          ...progressed(j, msg.image_index, msg.total_images, now),
          itemIndex: msg.image_index,
          items: setItem(j.items, msg.image_path, (r) => ({ ...r, state: 'running', progress: 0 })),
        }));
      case 'manga_folder_image_skipped':
        return apply((j) => ({
          ...progressed(j, msg.image_index + 1, msg.total_images, now),
          itemIndex: msg.image_index,
          items: setItem(j.items, msg.image_path, (r) => ({ ...r, state: 'skipped', progress: 6 })),
        }));
      case 'manga_folder_image_progress':
        return apply((j) => ({
          ...progressed(j, msg.image_index + msg.current / (msg.total || 6), msg.total_images, now),
          items: setItem(j.items, msg.image_path, (r) => ({
            ...r,
            state: 'running',
            progress: msg.current,
            stage: msg.stage,
            detail: msg.detail,
          })),
        }));
      case 'manga_folder_image_complete':
        return apply((j) => ({
          ...progressed(j, msg.image_index + 1, msg.total_images, now),
          succeeded: j.succeeded + 1,
          items: setItem(j.items, msg.image_path, (r) => ({
            ...r,
            state: 'done',
            progress: 6,
            output: msg.output_path,
          })),
        }));
      case 'manga_folder_image_error':
        return apply((j) => {
          if (!msg.image_path) {
            // A refusal of the batch, or of a cancel that named this id wrongly.
            if (!j.sawStart) {
              return {
                ...j,
                state: 'refused',
                endedAt: now,
                error: msg.error,
                errorCode: msg.code,
                errorReply: msg.type,
              };
            }
            return { ...j, state: j.state === 'cancelling' ? 'running' : j.state, notice: msg.error };
          }
          return {
            ...progressed(j, msg.image_index + 1, msg.total_images, now),
            failed: j.failed + 1,
            items: setItem(j.items, msg.image_path, (r) => ({ ...r, state: 'failed', error: msg.error })),
          };
        });
      case 'manga_folder_cancelled':
        return apply((j) => ({
          ...j,
          state: 'cancelled',
          endedAt: now,
          items: skipOpenItems(j.items),
          notice: `Cancelled: ${msg.processed} of ${msg.total} pages processed.`,
        }));
      case 'manga_folder_complete':
        return apply((j) => ({
          ...j,
          state: 'done',
          endedAt: now,
          current: msg.total,
          succeeded: msg.succeeded,
          failed: msg.failed,
        }));
      default:
        return state;
    }
  },
  joined(j, p, now) {
    let next: Job = { ...j };
    const current = num(p.current);
    const image = str(p.image_path);
    const index = num(p.image_index);
    const images = num(p.total_images) ?? num(p.total);
    if (index !== undefined) next.itemIndex = index;
    if (image) {
      next.items = setItem(next.items, image, (r) => ({
        ...r,
        state: 'running',
        progress: current ?? 0,
        stage: str(p.stage) as ItemRow['stage'],
        detail: str(p.detail),
      }));
    }
    if (images !== undefined && index !== undefined) next = progressed(next, index + (current ?? 0) / 6, images, now);
    return next;
  },
} satisfies JobKindModule;

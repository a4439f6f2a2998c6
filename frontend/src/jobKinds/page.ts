// One manga page, from a workspace file or a dropped image; keyed by a client id.

import type { ItemRow } from '../jobs';
import type { JobKindModule } from './types';
import { findByKey, findLive, num, onJob, progressed, str } from './shared';

export const page = {
  kind: 'page',
  serverKind: 'manga_image',
  label: 'Manga page',
  single: true,
  keyedByPath: false,
  folder: false,
  interruptedNotice: 'Connection lost: the page job was stopped.',
  stoppedNotice: 'Connection lost: the page job was stopped.',
  messages: [
    'manga_translation_progress',
    'manga_translation_result',
    'manga_translation_cancelled',
    'manga_translation_error',
  ],
  start(job) {
    const m = job.manga;
    if (!m) return null;
    return {
      msg: {
        type: 'translate_manga_image',
        job_id: job.key,
        source_lang: m.source,
        target_lang: m.target,
        translator: m.translator,
        save_step_outputs: !!m.debug,
        persist_result: !!m.persist,
        reading_direction: m.readingDirection ?? 'auto',
        translate_outside: m.translateOutside ?? true,
        cleaning: m.cleaning ?? 'auto',
        ...(m.imageBase64 ? { image_base64: m.imageBase64 } : { file_path: job.target }),
      },
    };
  },
  cancel: (job) => ({ type: 'cancel_manga_translation', job_id: job.key }),
  reduce(state, msg, now) {
    switch (msg.type) {
      case 'manga_translation_progress':
        return onJob(state, findLive(state, 'page', msg.job_id), (j) => ({
          ...progressed(j, msg.current, msg.total, now),
          items: [
            { path: msg.file_path, state: 'running', progress: msg.current, stage: msg.stage, detail: msg.detail },
          ],
        }));
      case 'manga_translation_result':
        return onJob(state, findLive(state, 'page', msg.job_id), (j) => ({
          ...j,
          state: 'done',
          current: 6,
          total: 6,
          endedAt: now,
          outputPath: msg.output_path || undefined,
          image: 'data:image/jpeg;base64,' + msg.translated_image_base64,
        }));
      case 'manga_translation_cancelled':
        return onJob(state, findLive(state, 'page', msg.job_id), (j) => ({
          ...j,
          state: 'cancelled',
          endedAt: now,
          notice: 'The page was not finished; nothing was written.',
        }));
      case 'manga_translation_error':
        return onJob(state, findByKey(state, 'page', msg.job_id), (j) => {
          // The cancel came too late or named an unknown job; the job itself goes on.
          if (msg.stage === 'cancel')
            return { ...j, state: j.state === 'cancelling' ? 'running' : j.state, notice: msg.error };
          const refused = !j.sawStart && (msg.stage === 'validate' || msg.stage === 'translate');
          return {
            ...j,
            state: refused ? 'refused' : 'failed',
            endedAt: now,
            error: msg.error,
            errorCode: msg.code,
            errorReply: msg.type,
            errorStage: msg.stage,
          };
        });
      default:
        return state;
    }
  },
  joined(j, p, now) {
    let next = { ...j };
    const current = num(p.current);
    const stage = str(p.stage) as ItemRow['stage'];
    if (current !== undefined) next = progressed(next, current, num(p.total) ?? 6, now);
    if (stage)
      next.items = [{ path: j.target, state: 'running', progress: current ?? 0, stage, detail: str(p.detail) }];
    return next;
  },
} satisfies JobKindModule;

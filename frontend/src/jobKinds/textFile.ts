// A single text file, translated chunk by chunk; keyed by its path.

import type { JobKindModule } from './types';
import { completed, endSingle, findLive, joinedSingle, onJob, progressed, pushFeed } from './shared';

export const textFile = {
  kind: 'text',
  serverKind: 'text_file',
  label: 'Text file',
  single: true,
  keyedByPath: true,
  folder: false,
  interruptedNotice:
    'Connection lost: the job continues if this page reconnects within 30 s; otherwise it stops and its partial work is lost.',
  stoppedNotice: 'Connection lost: the text file job was stopped and its partial work is lost.',
  messages: ['file_translation_progress', 'file_translation_complete', 'file_translation_error'],
  start(job) {
    // Options are sent only when chosen, so a request reads as before without them.
    const mode = job.output?.mode && job.output.mode !== 'translation' ? { output_mode: job.output.mode } : {};
    return { msg: { type: 'translate_file', file_path: job.target, chunk_size: job.chunkSize ?? 1, ...mode } };
  },
  cancel: (job) => ({ type: 'cancel_file_translation', file_path: job.key }),
  reduce(state, msg, now) {
    switch (msg.type) {
      case 'file_translation_progress':
        return onJob(state, findLive(state, 'text', msg.file_path), (j) => ({
          ...progressed(j, msg.current, msg.total, now),
          feed: pushFeed(j.feed, { index: msg.current, original: msg.current_text, translation: msg.translated_text }),
        }));
      case 'file_translation_complete':
        return onJob(state, findLive(state, 'text', msg.file_path), (j) => completed(j, msg.output_path, now));
      case 'file_translation_error':
        return onJob(state, findLive(state, 'text', msg.file_path), (j) =>
          endSingle(j, msg, 'Partial work is discarded; no output was written.', now),
        );
      default:
        return state;
    }
  },
  joined: joinedSingle,
} satisfies JobKindModule;

// A single EPUB book, translated segment by segment and resumable from its
// progress file; keyed by its path.

import type { JobKindModule } from './types';
import { completed, endSingle, findLive, joinedSingle, onJob, progressed, pushFeed } from './shared';

export const book = {
  kind: 'book',
  serverKind: 'epub',
  label: 'EPUB book',
  single: true,
  keyedByPath: true,
  folder: false,
  interruptedNotice:
    'Connection lost: the job continues if this page reconnects within 30 s; otherwise it stops with its progress saved.',
  stoppedNotice: 'Connection lost: the book job stopped; its progress is saved and it can be resumed.',
  messages: ['epub_translation_progress', 'epub_translation_complete', 'epub_translation_error'],
  start(job, state) {
    const format = job.output?.format && job.output.format !== 'txt' ? { output_format: job.output.format } : {};
    const status = state.epubStatus[job.target];
    return {
      msg: { type: 'translate_epub', file_path: job.target, ...format },
      resumeFrom: status?.has_progress ? status.completed + 1 : undefined,
    };
  },
  cancel: (job) => ({ type: 'cancel_epub_translation', file_path: job.key }),
  // The progress file may have changed since: Resume reads it again.
  beforeRetry: (job) => ({ type: 'get_epub_translation_status', file_path: job.target }),
  reduce(state, msg, now) {
    switch (msg.type) {
      case 'epub_translation_progress':
        return onJob(state, findLive(state, 'book', msg.file_path), (j) => ({
          ...progressed(j, msg.current, msg.total, now),
          resumeFrom: j.resumeFrom ?? msg.current,
          feed: pushFeed(j.feed, { index: msg.current, original: msg.current_text, translation: msg.translated_text }),
        }));
      case 'epub_translation_complete': {
        const status = state.epubStatus[msg.file_path];
        const s = status
          ? {
              ...state,
              epubStatus: {
                ...state.epubStatus,
                [msg.file_path]: {
                  ...status,
                  has_progress: false,
                  output_exists: true,
                  output_path: msg.output_path,
                  completed: status.total,
                },
              },
            }
          : state;
        return onJob(s, findLive(s, 'book', msg.file_path), (j) => completed(j, msg.output_path, now));
      }
      case 'epub_translation_error':
        return onJob(state, findLive(state, 'book', msg.file_path), (j) =>
          endSingle(
            j,
            msg,
            `Progress saved at ${j.current} of ${j.total || '?'}; Resume continues from ${j.current + 1}.`,
            now,
          ),
        );
      default:
        return state;
    }
  },
  joined: joinedSingle,
} satisfies JobKindModule;

// Every .epub book below a folder, one after another.

import type { JobKindModule } from './types';
import { joinedFolder, reduceFolderBatch } from './folderBatch';

const terms = { kind: 'book-folder', unit: 'book', noneFound: 'No .epub files in this folder' } as const;

export const bookFolder = {
  kind: 'book-folder',
  serverKind: 'epub_folder',
  label: 'EPUB folder',
  single: false,
  keyedByPath: false,
  folder: true,
  interruptedNotice:
    'Connection lost: the folder run continues only if this page reconnects in time; books finished before stay.',
  stoppedNotice: 'Connection lost: the folder run stopped; books finished before stay.',
  messages: [
    'epub_folder_started',
    'epub_folder_file_started',
    'epub_folder_file_skipped',
    'epub_folder_file_progress',
    'epub_folder_file_complete',
    'epub_folder_file_error',
    'epub_folder_complete',
  ],
  start(job) {
    const out = job.output ?? {};
    return {
      msg: {
        type: 'translate_epub_folder',
        job_id: job.key,
        folder_path: job.target,
        ...(out.format && out.format !== 'txt' ? { output_format: out.format } : {}),
        ...(out.skipExisting ? { skip_existing: true } : {}),
      },
    };
  },
  cancel: (job) => ({ type: 'cancel_epub_folder', job_id: job.key }),
  reduce: (state, msg, now) => reduceFolderBatch(state, terms, msg, now),
  joined: joinedFolder,
} satisfies JobKindModule;

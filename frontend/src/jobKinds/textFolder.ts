// Every .txt file below a folder, one after another.

import type { JobKindModule } from './types';
import { joinedFolder, reduceFolderBatch } from './folderBatch';

const terms = { kind: 'text-folder', unit: 'file', noneFound: 'No .txt files in this folder' } as const;

export const textFolder = {
  kind: 'text-folder',
  serverKind: 'text_folder',
  label: 'Text folder',
  single: false,
  keyedByPath: false,
  folder: true,
  interruptedNotice:
    'Connection lost: the folder run continues only if this page reconnects in time; files finished before stay.',
  stoppedNotice: 'Connection lost: the folder run stopped; files finished before stay.',
  messages: [
    'txt_folder_started',
    'txt_folder_file_started',
    'txt_folder_file_skipped',
    'txt_folder_file_progress',
    'txt_folder_file_complete',
    'txt_folder_file_error',
    'txt_folder_complete',
  ],
  start(job) {
    const out = job.output ?? {};
    return {
      msg: {
        type: 'translate_txt_folder',
        job_id: job.key,
        folder_path: job.target,
        ...(out.mode && out.mode !== 'translation' ? { output_mode: out.mode } : {}),
        ...(out.skipExisting ? { skip_existing: true } : {}),
      },
    };
  },
  cancel: (job) => ({ type: 'cancel_txt_folder', job_id: job.key }),
  reduce: (state, msg, now) => reduceFolderBatch(state, terms, msg, now),
  joined: joinedFolder,
} satisfies JobKindModule;

// Hints shown after the server's own text (never instead of it), chosen by
// the reply's code and, where one code means different things, by the reply
// that carried it.

import type { ErrorCode, ServerType } from './protocol';

// A refusal as the page keeps it: the text to show and what chooses its hint.
export interface Failure {
  text: string;
  code?: ErrorCode;
  reply?: ServerType;
  engine?: string; // the engine the failure came from, where it is known
}

export const GENERAL_HINT = 'The terminal where Pagewright runs has the details.';
// For a request the server never answered (a client-side state, not a reply).
export const NO_ANSWER_HINT = 'The server may be busy or the connection lost; see the terminal where Pagewright runs.';

type HintRow = string | ({ [reply in ServerType]?: string } & { other: string });

const MOVED_FILE = 'The file moved or lies outside the workspace; the tree has been refreshed.';
const TYPES = 'Type restrictions; manga folders take .png .jpg .jpeg .webp directly inside the folder.';
const MANGA_REPLIES = [
  'manga_translation_error',
  'manga_folder_image_error',
  'manga_module_status',
  'manga_page_error',
  'volume_error',
  'volume_page_error',
] as const;
const forManga = (hint: string) => Object.fromEntries(MANGA_REPLIES.map((r) => [r, hint]));

const PROOFREADING_REPLIES = ['script_exported', 'script_imported', 'translations_replaced'] as const;
const forProofreading = (hint: string) => Object.fromEntries(PROOFREADING_REPLIES.map((r) => [r, hint]));

const VOLUME_KINDS =
  'Volumes are comic archives (CBZ, CB7, CBT, CBR, or ZIP, 7z, TAR and RAR holding page images), PDFs and comic EPUBs.';

const HINTS: Partial<Record<ErrorCode, HintRow>> = {
  bad_request: {
    volume_error: 'The file is damaged, encrypted or locked with a password: save a readable copy and try that.',
    script_imported: 'Correct the script at the line named, or choose the script of this folder or book.',
    other: GENERAL_HINT,
  },
  invalid_json: 'A front-end defect: please report it with the copied log.',
  unknown_type: 'A front-end defect: please report it with the copied log.',
  not_found: {
    file_operation_result: 'It was moved or deleted meanwhile; the tree shows the workspace as it is now.',
    ...forProofreading('Translate it first; a script is read from a file in the workspace.'),
    other: MOVED_FILE,
  },
  path_outside: { file_operation_result: 'Names must stay inside the workspace folder.', other: MOVED_FILE },
  unsupported_type: {
    volume_error: VOLUME_KINDS,
    script_exported: 'Scripts are made of a folder of translated pages, a page, a translated volume or an EPUB book.',
    script_imported: 'Choose the .txt, .csv or .json file an export wrote.',
    other: TYPES,
  },
  empty_input: {
    epub_translation_error: 'The book holds no text paragraphs (images only?).',
    epub_folder_file_error: 'The book holds no text paragraphs (images only?).',
    manga_folder_image_error: TYPES,
    other: 'There is nothing to translate in this file.',
  },
  exists: 'Choose another name.',
  not_loaded: {
    ...forManga('Load the manga module and an active engine (Engines), then start again.'),
    ...forProofreading('Load the manga module (Manga tab), then apply again.'),
    other: 'Load the engine and make it active (Engines).',
  },
  busy: {
    ...forProofreading('Wait for the running job or batch to end, then apply again.'),
    volume_error:
      'Something else holds this volume: a run of it, or the kept progress of another volume of the same name beside it.',
    other: 'Load the module, or wait for the running job or batch.',
  },
  unknown_job: 'It had already finished.',
  model_missing: {
    ...forManga('Put the named files under models/ (see models/README.md), then Load again.'),
    other: 'Put the model file at that path (see models/README.md), then Load again.',
  },
  engine_unsupported:
    'The Google engine cannot use this language pair (Chinese variants or Hebrew may be refused) or failed to start; choose another language or engine.',
  rate_limited: 'Google is rate-limiting; wait or switch engine.',
  too_large: {
    ...forManga('The image is too large for the page pipeline; scale it down.'),
    volume_error: 'The volume is beyond the limits on entries, size or compression; split it into smaller volumes.',
    script_imported: 'Scripts are read up to 50 MB: export and correct smaller folders.',
    other: 'Split the text; the Google engine takes under 5,000 characters.',
  },
  engine_unreachable: "No connection to the engine's service.",
  engine_failed: 'Check the model string, API key and API base in Engines.',
};

// Apertium's failures mean something else than the same codes from the
// services: a program or pair missing on this machine.
const APERTIUM_HINTS: Partial<Record<ErrorCode, HintRow>> = {
  engine_unsupported:
    'Choose a source language and a pair Apertium has (Engines lists them), or another engine. `apt-cache search apertium` lists the pairs to install.',
  engine_failed: {
    translator_status: 'Once it is installed, load Apertium again.',
    other: "The pair was restarted: try again. The terminal where Pagewright runs has Apertium's own messages.",
  },
};

export function hintFor(code: ErrorCode | undefined, reply?: ServerType, engine?: string): string {
  const row = code ? ((engine === 'apertium' ? APERTIUM_HINTS[code] : undefined) ?? HINTS[code]) : undefined;
  if (row === undefined) return GENERAL_HINT;
  if (typeof row === 'string') return row;
  return (reply && row[reply]) || row.other;
}

// Codes that mean the tree is stale and worth re-reading.
export function wantsRefresh(code: ErrorCode | undefined): boolean {
  return code === 'not_found' || code === 'path_outside';
}

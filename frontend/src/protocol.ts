// The messages the back end speaks. Every server message is one member of
// ServerMessage, so a reducer case or a field name that does not match fails
// the type check.

export interface DirNode {
  name: string;
  path: string;
  type: 'directory';
  children: TreeNode[];
}

export interface FileNode {
  name: string;
  path: string;
  type: 'file';
  size: number;
  modified: string;
}

export type TreeNode = DirNode | FileNode;

export type Backend = 'google' | 'litellm' | 'offline' | 'apertium';

export type MangaState = 'unloaded' | 'loading' | 'ready' | 'running' | 'unloading' | 'error';
export type MangaLoadStep = 'detector' | 'cropper' | 'ocr' | 'inpainter' | 'translator' | 'done';
export type MangaModuleEvent =
  'load_started' | 'component_loaded' | 'load_failed' | 'unload_started' | 'unloaded' | 'unload_failed';
export type MangaComponent = 'detector' | 'cropper' | 'ocr' | 'inpainter' | 'translator_adapter';
export type MangaStage = 'preprocess' | 'detect' | 'crop' | 'ocr' | 'translate' | 'inpaint';

export interface MangaActiveJob {
  job_id: string;
  file_path: string;
  stage: string;
  cancel_requested: boolean;
}

// --- Server to client -------------------------------------------------------

// What a failure means, beside its text: every reply with an error and every
// `error` message carries one. Decisions go by the code; the text is shown.
export type ErrorCode =
  | 'bad_request'
  | 'invalid_json'
  | 'unknown_type'
  | 'not_found'
  | 'path_outside'
  | 'unsupported_type'
  | 'empty_input'
  | 'exists'
  | 'not_loaded'
  | 'busy'
  | 'cancelled'
  | 'unknown_job'
  | 'model_missing'
  | 'engine_unsupported'
  | 'rate_limited'
  | 'too_large'
  | 'engine_unreachable'
  | 'engine_failed'
  | 'internal';

import type { PageDocument, BoxXyxy, PageBlock, BlockRole } from './pageEdit';

export interface FileTreeMsg {
  type: 'file_tree';
  data: DirNode;
}
export interface FileChangeMsg {
  type: 'file_change';
  event: 'created' | 'modified' | 'deleted' | 'moved';
  path: string;
  dest_path?: string;
}

export interface TranslationResultMsg {
  type: 'translation_result';
  translated_text: string;
  original_text: string;
  request_id: string | number;
}
export interface TranslationErrorMsg {
  type: 'translation_error';
  error: string;
  code?: ErrorCode;
  request_id: string | number;
}
export interface LanguageChangedMsg {
  type: 'language_changed';
  source_lang: string;
  target_lang: string;
}
export interface TranslatorStatusMsg {
  type: 'translator_status';
  success: boolean;
  action: 'loaded' | 'unloaded' | 'activated' | 'status';
  backend: string;
  active_backend: string;
  loaded_backends: string[];
  source_lang: string;
  target_lang: string;
  // Apertium's installed pairs as "source-target" in our codes, sorted;
  // known whether or not Apertium is loaded, empty when none are installed.
  apertium_pairs: string[];
  error?: string; // a refused load: why
  code?: ErrorCode;
}
export interface TranslatorErrorMsg {
  type: 'translator_error';
  error: string;
  code?: ErrorCode;
  backend: string;
}
export interface LitellmConfiguredMsg {
  type: 'litellm_configured';
  success: boolean;
  model: string;
  error?: string;
  code?: ErrorCode;
}
// How the LLM service and the offline model are given the text: a whole
// page (or a chunk of a document) per request with earlier text as context,
// or each text alone.
export type ContextMode = 'page' | 'bubble';
export interface ContextSettings {
  context_mode: ContextMode;
  context_pages: number; // earlier pages of a folder batch shown as context
  context_tokens: number; // the context's budget in tokens
  chunk_segments: number; // a book's or text file's segments per request
}

// The stored LLM-service settings; the key itself never leaves the server.
export interface LitellmConfigMsg extends Partial<ContextSettings> {
  type: 'litellm_config';
  model: string;
  api_base: string;
  has_api_key: boolean;
}

// What the engine reported a job cost, on the job's outcome; absent when
// the engine told no token counts.
export interface Usage {
  requests: number;
  tokens_in: number;
  tokens_out: number;
}

// Sent to the other connections after one of them changed the engines, the
// global pair or the manga module.
export interface TranslatorState {
  active_backend: string;
  loaded_backends: string[];
  source_lang: string;
  target_lang: string;
  apertium_pairs: string[];
}
export type MangaStatus = Omit<MangaModuleStatusMsg, 'type'>;
export interface StateChangedMsg {
  type: 'state_changed';
  translator: TranslatorState;
  manga: MangaStatus;
}

export type FileOperation = 'create_folder' | 'rename_path' | 'delete_path';
export interface FileOperationResultMsg {
  type: 'file_operation_result';
  operation: FileOperation;
  path: string;
  success: boolean;
  error: string;
  code?: ErrorCode;
}

// Running jobs of every connection, and joining one of them.
export type ServerJobKind =
  'text_file' | 'text_folder' | 'epub' | 'epub_folder' | 'manga_image' | 'manga_folder' | 'manga_volume';
export interface RunningJob {
  kind: ServerJobKind;
  key: string; // file_path of single text and book jobs, else job_id
  path?: string; // the file or folder the job works on; "" for an inline page
  progress: Record<string, unknown>; // the members of the job's latest progress message
  current?: number | null;
  total?: number | null;
  stage?: string | null;
  started_at: string | number;
  owned: boolean;
}
export interface JobsListMsg {
  type: 'jobs_list';
  jobs: RunningJob[];
}
export interface JobAttachedMsg {
  type: 'job_attached';
  kind: ServerJobKind;
  key: string;
  success: boolean;
  error: string;
  code?: ErrorCode;
}

export interface FileTranslationProgressMsg {
  type: 'file_translation_progress';
  file_path: string;
  current: number;
  total: number;
  current_text: string;
  translated_text: string;
}
export interface FileTranslationCompleteMsg {
  type: 'file_translation_complete';
  file_path: string;
  output_path: string;
  usage?: Usage;
}
export interface FileTranslationErrorMsg {
  type: 'file_translation_error';
  file_path: string;
  error: string;
  code?: ErrorCode;
  usage?: Usage;
}

export type FolderKind = 'txt' | 'epub';

interface FolderStarted {
  job_id: string;
  total: number;
  files: string[];
}
interface FolderFileStarted {
  job_id: string;
  file_path: string;
  index: number;
  total: number;
}
interface FolderFileProgress {
  job_id: string;
  file_path: string;
  progress: number;
}
interface FolderFileComplete {
  job_id: string;
  file_path: string;
  output_path: string;
}
interface FolderFileError {
  job_id: string;
  file_path: string;
  error: string;
  code?: ErrorCode;
}
interface FolderComplete {
  job_id: string;
  succeeded: number;
  failed: number;
  usage?: Usage;
}

export interface TxtFolderStartedMsg extends FolderStarted {
  type: 'txt_folder_started';
}
export interface TxtFolderFileStartedMsg extends FolderFileStarted {
  type: 'txt_folder_file_started';
}
// A file whose output already exists, left alone by a skip_existing batch.
export interface TxtFolderFileSkippedMsg extends FolderFileStarted {
  type: 'txt_folder_file_skipped';
}
export interface TxtFolderFileProgressMsg extends FolderFileProgress {
  type: 'txt_folder_file_progress';
}
export interface TxtFolderFileCompleteMsg extends FolderFileComplete {
  type: 'txt_folder_file_complete';
}
export interface TxtFolderFileErrorMsg extends FolderFileError {
  type: 'txt_folder_file_error';
}
export interface TxtFolderCompleteMsg extends FolderComplete {
  type: 'txt_folder_complete';
}
export interface EpubFolderStartedMsg extends FolderStarted {
  type: 'epub_folder_started';
}
export interface EpubFolderFileStartedMsg extends FolderFileStarted {
  type: 'epub_folder_file_started';
}
export interface EpubFolderFileSkippedMsg extends FolderFileStarted {
  type: 'epub_folder_file_skipped';
}
export interface EpubFolderFileProgressMsg extends FolderFileProgress {
  type: 'epub_folder_file_progress';
}
export interface EpubFolderFileCompleteMsg extends FolderFileComplete {
  type: 'epub_folder_file_complete';
}
export interface EpubFolderFileErrorMsg extends FolderFileError {
  type: 'epub_folder_file_error';
}
export interface EpubFolderCompleteMsg extends FolderComplete {
  type: 'epub_folder_complete';
}

export interface EpubProgressMsg {
  type: 'epub_translation_progress';
  file_path: string;
  current: number;
  total: number;
  current_text: string;
  translated_text: string;
}
export interface EpubCompleteMsg {
  type: 'epub_translation_complete';
  file_path: string;
  output_path: string;
  usage?: Usage;
}
export interface EpubErrorMsg {
  type: 'epub_translation_error';
  file_path: string;
  error: string;
  code?: ErrorCode;
  usage?: Usage;
}
export interface EpubStatusMsg {
  type: 'epub_translation_status';
  file_path: string;
  has_progress: boolean;
  completed: number;
  total: number;
  output_exists: boolean;
  output_path: string;
  outputs?: string[]; // every output of the book that exists, any format
  error?: string; // a file_path the server could not take
  code?: ErrorCode;
}
// A book's segments with their translations (null: not translated yet).
export interface EpubSegment {
  source: string;
  translation: string | null;
}
export interface EpubSegmentsMsg {
  type: 'epub_segments';
  file_path: string;
  segments: EpubSegment[];
  error?: string;
  code?: ErrorCode;
}

export interface MangaModuleStatusMsg {
  type: 'manga_module_status';
  state: MangaState;
  load_step: MangaLoadStep | null;
  loaded_components: string[];
  active_jobs: MangaActiveJob[];
  translator_backend: string;
  translator_ready: boolean;
  error: string | null;
  code?: ErrorCode;
  loaded_at: string | number | null;
  last_used_at: string | number | null;
  // The models the load chose; null members until they are loaded.
  engines?: MangaEngines;
}
export interface MangaEngines {
  detector: string | null;
  ocr: string | null;
  inpainter: string | null; // the learned inpainter's file; null: the built-in one cleans
}
export interface MangaModuleProgressMsg {
  type: 'manga_module_progress';
  state: MangaState;
  load_step: MangaLoadStep | null;
  message: string;
  event?: MangaModuleEvent;
  component?: MangaComponent; // with component_loaded
  code?: ErrorCode; // with load_failed
}
export interface MangaProgressMsg {
  type: 'manga_translation_progress';
  job_id: string;
  file_path: string;
  stage: MangaStage;
  current: number;
  total: number;
  detail: string;
}
export interface MangaResultMsg {
  type: 'manga_translation_result';
  job_id: string;
  file_path: string;
  translated_image_base64: string;
  output_path: string;
  width: number;
  height: number;
  page?: PageDocument;
  usage?: Usage;
}
export interface MangaCancelledMsg {
  type: 'manga_translation_cancelled';
  job_id: string;
  file_path: string;
  usage?: Usage;
}
export interface MangaErrorMsg {
  type: 'manga_translation_error';
  job_id: string;
  file_path: string;
  stage: string;
  error: string;
  code?: ErrorCode;
  usage?: Usage;
}

export interface FolderImagesListMsg {
  type: 'folder_images_list';
  folder_path: string;
  images: string[];
  error?: string;
  code?: ErrorCode;
}
export interface MangaFolderImagesFoundMsg {
  type: 'manga_folder_images_found';
  job_id: string;
  folder_path: string;
  images: string[];
  total: number;
}
export interface MangaFolderImageStartedMsg {
  type: 'manga_folder_image_started';
  job_id: string;
  image_path: string;
  image_index: number;
  total_images: number;
}
export interface MangaFolderImageSkippedMsg extends Omit<MangaFolderImageStartedMsg, 'type'> {
  type: 'manga_folder_image_skipped';
}
export interface MangaFolderImageProgressMsg {
  type: 'manga_folder_image_progress';
  job_id: string;
  file_path: string;
  stage: MangaStage;
  current: number;
  total: number;
  detail: string;
  image_path: string;
  image_index: number;
  total_images: number;
}
export interface MangaFolderImageCompleteMsg {
  type: 'manga_folder_image_complete';
  job_id: string;
  image_path: string;
  image_index: number;
  total_images: number;
  output_path: string;
  page?: PageDocument;
}
export interface MangaFolderImageErrorMsg {
  type: 'manga_folder_image_error';
  job_id: string;
  image_path: string;
  image_index: number;
  total_images: number;
  error: string;
  code?: ErrorCode;
}
export interface MangaFolderCancelledMsg {
  type: 'manga_folder_cancelled';
  job_id: string;
  folder_path: string;
  processed: number;
  total: number;
  usage?: Usage;
}
export interface MangaFolderCompleteMsg {
  type: 'manga_folder_complete';
  job_id: string;
  folder_path: string;
  total: number;
  succeeded: number;
  failed: number;
  usage?: Usage;
}

// A page of a volume is named by the volume and the page's index; replies
// to requests that name it so echo both (`index`, or `page_index` where
// `index` is a block's).
interface VolumePageOf {
  volume?: string;
  index?: number;
}
interface VolumeBlockOf {
  volume?: string;
  page_index?: number;
}
export interface MangaPageMsg extends VolumePageOf {
  type: 'manga_page';
  file_path: string;
  page: PageDocument;
}
export interface MangaPageRenderedMsg extends VolumePageOf {
  type: 'manga_page_rendered';
  file_path: string;
  output_path: string;
  image: string;
  page: PageDocument;
}
// A detected box with its place in the reading order.
export interface DetectedBlock {
  box: BoxXyxy;
  order: number;
  panel: number;
  role: BlockRole;
}
export interface MangaPageBoxesMsg {
  type: 'manga_page_boxes';
  file_path: string;
  boxes: BoxXyxy[];
  // The same boxes in reading order, with their panel and role.
  blocks?: DetectedBlock[];
  width: number;
  height: number;
}
export interface MangaBlockRetranslatedMsg extends VolumeBlockOf {
  type: 'manga_block_retranslated';
  file_path: string;
  index: number;
  translation: string;
}
// The page with every block translated again; not typeset or written yet.
export interface MangaPageRetranslatedMsg extends VolumeBlockOf {
  type: 'manga_page_retranslated';
  file_path: string;
  page: PageDocument;
}
// A block's text mask: a grey PNG of `area` (page pixels), white on text.
export interface MangaPageMaskMsg extends VolumeBlockOf {
  type: 'manga_page_mask';
  file_path: string;
  index: number;
  area: BoxXyxy;
  mask: string;
  edited: boolean; // drawn by a person, not found
}
export interface MangaPageErrorMsg extends VolumePageOf, VolumeBlockOf {
  type: 'manga_page_error';
  file_path: string;
  error: string;
  code?: ErrorCode;
}
export type MangaPageMessage =
  | MangaPageMsg
  | MangaPageRenderedMsg
  | MangaPageBoxesMsg
  | MangaBlockRetranslatedMsg
  | MangaPageRetranslatedMsg
  | MangaPageMaskMsg
  | MangaPageErrorMsg;

// --- volumes: comic archives, PDFs and comic EPUBs read as pages -------------

export type VolumeFormat = 'cbz' | 'cb7' | 'cbt' | 'cbr' | 'pdf' | 'epub';
// What a volume's run writes beside it: <stem>_translated.cbz, .pdf, or a
// folder <stem>_translated/ of page images.
export type VolumeOutputFormat = 'cbz' | 'pdf' | 'folder';
export type VolumePageStatus = 'pending' | 'translated' | 'unchanged' | 'failed';

export interface VolumePage {
  index: number; // from 0, in reading order
  name: string; // the entry's full name in the archive ("Chapter 1/003.jpg"), "page-0001" in a PDF
  width: number;
  height: number;
}
export interface VolumePagesMsg {
  type: 'volume_pages';
  path: string;
  format: VolumeFormat;
  pages: VolumePage[];
}
// A refused listing, status or rebuild (no job_id), or a volume run that was
// refused or failed as a whole (job_id).
export interface VolumeErrorMsg {
  type: 'volume_error';
  path: string;
  job_id?: string;
  error: string;
  code?: ErrorCode;
}
// Waiting for another volume's run; position 1 is next.
export interface VolumeQueuedMsg {
  type: 'volume_queued';
  job_id: string;
  path: string;
  position: number;
}
export interface VolumeStartedMsg {
  type: 'volume_started';
  job_id: string;
  path: string;
  total_pages: number;
  completed: number; // pages an earlier run finished: this one goes on after them
}
export interface VolumePageProgressMsg {
  type: 'volume_page_progress';
  job_id: string;
  path: string;
  index: number; // the page
  total: number; // pages in the volume
  current: number; // pages finished so far
  stage: MangaStage;
  detail: string;
  stage_current: number;
  stage_total: number;
}
export interface VolumePageCompleteMsg {
  type: 'volume_page_complete';
  job_id: string;
  path: string;
  index: number;
  name: string;
  text_blocks: number;
  changed?: boolean; // something was typeset on it (else it goes into the output as it came)
  current?: number; // pages finished so far
  total?: number;
}
// One page left as it is in the source; the run goes on.
export interface VolumePageErrorMsg {
  type: 'volume_page_error';
  job_id: string;
  path: string;
  index: number;
  name: string;
  error: string;
  code?: ErrorCode;
}
export interface VolumeCompleteMsg {
  type: 'volume_complete';
  job_id: string;
  path: string;
  output_path: string;
  translated: number;
  unchanged: number;
  failed: number;
  usage?: Usage;
}
// A queued volume removed, or a running one paused: its finished pages are kept.
export interface VolumeCancelledMsg {
  type: 'volume_cancelled';
  job_id: string;
  path: string;
  completed: number;
  total: number;
  usage?: Usage;
}
export interface VolumePageState {
  index: number;
  status: VolumePageStatus;
  image: string | null; // the finished page's workspace path
}
export interface VolumeStatusMsg {
  type: 'volume_status';
  path: string;
  completed: number;
  total: number;
  output_exists: boolean;
  output_path: string;
  outputs: string[]; // workspace paths of the outputs that exist
  pages: VolumePageState[];
  job_id?: string | null; // the run on it now, if any
}
export interface VolumeRebuiltMsg {
  type: 'volume_rebuilt';
  path: string;
  output_path: string;
}
export type VolumeRunMessage =
  | VolumeErrorMsg
  | VolumeQueuedMsg
  | VolumeStartedMsg
  | VolumePageProgressMsg
  | VolumePageCompleteMsg
  | VolumePageErrorMsg
  | VolumeCompleteMsg
  | VolumeCancelledMsg;

export interface ErrorMsg {
  type: 'error';
  message: string;
  code?: ErrorCode;
}

export interface GlossaryEntry {
  source: string;
  target: string;
  note: string;
}
export interface TranslationMemorySettingMsg {
  type: 'translation_memory_setting';
  enabled: boolean;
}
export interface TranslationMemoryStatsMsg {
  type: 'translation_memory_stats';
  enabled: boolean;
  entries: number;
  hits: number; // of this server run
  misses: number;
  file_size: number;
}
export interface TranslationMemoryClearedMsg {
  type: 'translation_memory_cleared';
  removed: number;
}
export interface GlossaryMsg {
  type: 'glossary';
  folder_path: string;
  entries: GlossaryEntry[];
  error?: string;
  code?: ErrorCode;
}
export interface GlossarySavedMsg {
  type: 'glossary_saved';
  folder_path: string;
  success: boolean;
  error: string | null;
  code?: ErrorCode;
}
export type TranslationAidsMessage =
  | TranslationMemorySettingMsg
  | TranslationMemoryStatsMsg
  | TranslationMemoryClearedMsg
  | GlossaryMsg
  | GlossarySavedMsg;

// Proofreading scripts: a translated work (a folder of translated pages, a
// page, or an EPUB book) written out as a script, corrected elsewhere and
// read back; and find and replace over its translations.
export type ScriptFormat = 'txt' | 'csv' | 'json';
// A script block that changed in the workspace since the export, left alone
// unless the import is forced. `address` is "p01.png #3" (a page's block) or
// "#12" (a book's segment).
export interface ScriptConflict {
  address: string;
  reason: string;
}
// Refusals carry `error` and `code` instead of the counts.
export interface ScriptExportedMsg {
  type: 'script_exported';
  path: string;
  script_path?: string;
  blocks?: number;
  error?: string;
  code?: ErrorCode;
}
export interface ScriptImportedMsg {
  type: 'script_imported';
  path: string;
  script_path?: string;
  dry_run?: boolean;
  applied?: number; // changed translations (to be) set
  unchanged?: number;
  unknown?: number; // script blocks with no block of this name in the work
  conflicts?: ScriptConflict[];
  pages_rendered?: number; // typeset again, or on a dry run: would be
  error?: string;
  code?: ErrorCode;
}
// One match of a find and replace preview: up to 30 characters either side.
export interface ReplaceMatch {
  address: string;
  page: string; // empty for a book
  block: number; // from 1
  before: string;
  match: string;
  after: string;
}
export interface TranslationsReplacedMsg {
  type: 'translations_replaced';
  path: string;
  dry_run?: boolean;
  matches?: number;
  blocks?: number;
  pages?: number;
  pages_rendered?: number;
  preview?: ReplaceMatch[]; // dry runs only: the first 200 matches
  error?: string;
  code?: ErrorCode;
}
export type ProofreadMessage = ScriptExportedMsg | ScriptImportedMsg | TranslationsReplacedMsg;

export type FolderMessage =
  | TxtFolderStartedMsg
  | TxtFolderFileStartedMsg
  | TxtFolderFileSkippedMsg
  | TxtFolderFileProgressMsg
  | TxtFolderFileCompleteMsg
  | TxtFolderFileErrorMsg
  | TxtFolderCompleteMsg
  | EpubFolderStartedMsg
  | EpubFolderFileStartedMsg
  | EpubFolderFileSkippedMsg
  | EpubFolderFileProgressMsg
  | EpubFolderFileCompleteMsg
  | EpubFolderFileErrorMsg
  | EpubFolderCompleteMsg;

export type MangaFolderMessage =
  | MangaFolderImagesFoundMsg
  | MangaFolderImageStartedMsg
  | MangaFolderImageSkippedMsg
  | MangaFolderImageProgressMsg
  | MangaFolderImageCompleteMsg
  | MangaFolderImageErrorMsg
  | MangaFolderCancelledMsg
  | MangaFolderCompleteMsg;

export type ServerMessage =
  | FileTreeMsg
  | FileChangeMsg
  | TranslationResultMsg
  | TranslationErrorMsg
  | LanguageChangedMsg
  | TranslatorStatusMsg
  | TranslatorErrorMsg
  | LitellmConfiguredMsg
  | LitellmConfigMsg
  | StateChangedMsg
  | FileOperationResultMsg
  | JobsListMsg
  | JobAttachedMsg
  | FileTranslationProgressMsg
  | FileTranslationCompleteMsg
  | FileTranslationErrorMsg
  | FolderMessage
  | EpubProgressMsg
  | EpubCompleteMsg
  | EpubErrorMsg
  | EpubStatusMsg
  | EpubSegmentsMsg
  | MangaModuleStatusMsg
  | MangaModuleProgressMsg
  | MangaProgressMsg
  | MangaResultMsg
  | MangaCancelledMsg
  | MangaErrorMsg
  | FolderImagesListMsg
  | MangaFolderMessage
  | TranslationAidsMessage
  | MangaPageMessage
  | VolumePagesMsg
  | VolumeRunMessage
  | VolumeStatusMsg
  | VolumeRebuiltMsg
  | ProofreadMessage
  | ErrorMsg;

export type ServerType = ServerMessage['type'];

// --- Client to server -------------------------------------------------------

// A text file's output: its translation, or each line followed by its translation.
export type TextOutputMode = 'translation' | 'bilingual';
// A book's output: the paragraphs as text, the translated book, or a bilingual book.
export type BookOutputFormat = 'txt' | 'epub' | 'bilingual_epub';
// The direction a manga page's panels are read in: 'auto' takes right to left
// for Japanese and traditional Chinese pages, or when most blocks are vertical.
export type ReadingDirection = 'auto' | 'rtl' | 'ltr';
// How a page's text is taken off before the translation is drawn: 'auto'
// fills it with the paper colour where the ground is flat and paints it in
// from its surroundings where it is textured; 'fill' paints each box over with
// its dominant colour; 'inpaint' paints every block in; 'model' uses the
// learned inpainter placed in the models folder, or the built-in one when
// there is none.
export type CleaningMode = 'auto' | 'fill' | 'inpaint' | 'model';

// The three service settings are always replaced; a context setting left
// out keeps its stored value.
export interface ConfigureLitellmMsg extends Partial<ContextSettings> {
  type: 'configure_litellm';
  model: string;
  api_key: string;
  api_base: string;
}

export type ClientMessage =
  | { type: 'refresh' }
  | { type: 'translate'; text: string; source_lang: string; target_lang: string; request_id: string }
  | { type: 'change_language'; source_lang: string; target_lang: string }
  | { type: 'load_translator'; backend: Backend }
  | { type: 'unload_translator'; backend: Backend }
  | { type: 'set_translator'; backend: Backend }
  | { type: 'get_translator_status' }
  | ConfigureLitellmMsg
  | { type: 'get_litellm_config' }
  | { type: 'create_folder'; path: string }
  | { type: 'rename_path'; path: string; new_path: string }
  | { type: 'delete_path'; path: string; recursive: boolean }
  | { type: 'list_jobs' }
  | { type: 'attach_job'; kind: ServerJobKind; key: string }
  | { type: 'translate_file'; file_path: string; chunk_size: number; output_mode?: TextOutputMode }
  | { type: 'cancel_file_translation'; file_path?: string }
  | {
      type: 'translate_txt_folder';
      job_id: string;
      folder_path: string;
      output_mode?: TextOutputMode;
      skip_existing?: boolean;
    }
  | { type: 'cancel_txt_folder'; job_id: string }
  | { type: 'translate_epub'; file_path: string; output_format?: BookOutputFormat }
  | { type: 'cancel_epub_translation'; file_path?: string }
  | { type: 'get_epub_translation_status'; file_path: string }
  | { type: 'get_epub_segments'; file_path: string }
  | {
      type: 'translate_epub_folder';
      job_id: string;
      folder_path: string;
      output_format?: BookOutputFormat;
      skip_existing?: boolean;
    }
  | { type: 'cancel_epub_folder'; job_id: string }
  | { type: 'get_manga_module_status' }
  | { type: 'load_manga_module'; ocr_lang?: string; source_lang?: string; target_lang?: string }
  | { type: 'unload_manga_module'; force?: boolean }
  | {
      type: 'translate_manga_image';
      job_id: string;
      file_path?: string;
      image_base64?: string;
      source_lang?: string;
      target_lang?: string;
      translator?: string;
      save_step_outputs?: boolean;
      persist_result?: boolean;
      reading_direction?: ReadingDirection;
      translate_outside?: boolean; // absent: true
      cleaning?: CleaningMode; // absent: 'auto'
    }
  | { type: 'cancel_manga_translation'; job_id: string }
  | { type: 'list_folder_images'; folder_path: string }
  | {
      type: 'translate_manga_folder';
      job_id: string;
      folder_path: string;
      source_lang?: string;
      target_lang?: string;
      translator?: string;
      output_folder?: string;
      reading_direction?: ReadingDirection;
      translate_outside?: boolean; // absent: true
      cleaning?: CleaningMode; // absent: 'auto'
    }
  | { type: 'cancel_manga_folder'; job_id: string }
  | { type: 'set_translation_memory'; enabled: boolean }
  | { type: 'get_translation_memory_stats' }
  | { type: 'clear_translation_memory'; engine?: Backend }
  | { type: 'get_glossary'; folder_path: string }
  | { type: 'set_glossary'; folder_path: string; entries: GlossaryEntry[] }
  | ({ type: 'get_manga_page' } & PageTarget)
  | ({
      type: 'render_manga_page';
      page?: PageDocument;
      blocks?: PageBlock[];
      image_base64?: string;
      // Drawn text masks: a grey PNG (white on text) of each block's mask area.
      masks?: { index: number; mask: string }[];
    } & Partial<PageTarget>)
  | ({ type: 'get_manga_page_mask'; index: number; page?: PageDocument; image_base64?: string } & BlockPageTarget)
  | { type: 'detect_manga_page'; file_path: string }
  | ({
      type: 'retranslate_block';
      index: number;
      translator?: string;
      text?: string;
      page?: PageDocument;
    } & Partial<BlockPageTarget>)
  | ({ type: 'retranslate_page'; page?: PageDocument; translator?: string } & BlockPageTarget)
  | { type: 'list_volume_pages'; path: string }
  | {
      type: 'translate_volume';
      path: string;
      job_id: string;
      output_format?: VolumeOutputFormat; // absent: cbz
      source_lang?: string; // absent: the languages the manga module was loaded with
      target_lang?: string;
      translator?: string; // absent or '': the active engine
      reading_direction?: ReadingDirection;
      translate_outside?: boolean;
      cleaning?: CleaningMode;
    }
  | { type: 'cancel_volume'; job_id: string }
  | { type: 'get_volume_status'; path: string }
  | { type: 'rebuild_volume'; path: string; output_format?: VolumeOutputFormat }
  | { type: 'export_script'; path: string; format?: ScriptFormat }
  | { type: 'import_script'; path: string; script_path: string; dry_run: boolean; force: boolean }
  | {
      type: 'replace_in_translations';
      path: string;
      find: string;
      replace: string;
      whole_word: boolean;
      match_case: boolean;
      dry_run: boolean;
    };

// The page an editor request is about: a workspace image, or a page of a
// volume. Requests whose `index` names a block give a volume's page as
// page_index.
export type PageTarget = { file_path: string } | { volume: string; index: number };
export type BlockPageTarget = { file_path: string } | { volume: string; page_index: number };

export type ClientType = ClientMessage['type'];

// Summary of a message for the log: type and the fields that identify it,
// never a whole tree or an image.
export function summarize(msg: { type: string } & Record<string, unknown>): string {
  const keys = [
    'file_path',
    'folder_path',
    'job_id',
    'request_id',
    'backend',
    'action',
    'success',
    'event',
    'path',
    'dest_path',
    'output_path',
    'current',
    'total',
    'index',
    'progress',
    'succeeded',
    'failed',
    'processed',
    'state',
    'load_step',
    'stage',
    'source_lang',
    'target_lang',
    'active_backend',
    'model',
    'image_path',
    'detail',
    'operation',
    'new_path',
    'recursive',
    'kind',
    'key',
    'owned',
    'has_api_key',
    'error',
    'message',
    'enabled',
    'entries',
    'removed',
    'volume',
    'page_index',
    'position',
    'completed',
    'total_pages',
    'translated',
    'unchanged',
    'format',
    'output_format',
    'script_path',
    'dry_run',
    'force',
    'blocks',
    'applied',
    'unknown',
    'conflicts',
    'pages_rendered',
    'matches',
  ];
  const parts: string[] = [];
  for (const k of keys) {
    if (!(k in msg)) continue;
    let v = msg[k];
    if (Array.isArray(v)) {
      parts.push(`${k}=${v.length} items`);
      continue;
    }
    if (typeof v === 'string' && v.length > 200) v = v.slice(0, 200) + '…';
    parts.push(`${k}=${typeof v === 'string' ? JSON.stringify(v) : String(v)}`);
  }
  if ('translated_image_base64' in msg) parts.push(`image=${String(msg.translated_image_base64).length} chars`);
  if ('image_base64' in msg) parts.push(`image=${String(msg.image_base64).length} chars`);
  if ('text' in msg) parts.push(`text=${String(msg.text).length} chars`);
  if (Array.isArray(msg.jobs)) parts.push(`jobs=${msg.jobs.length}`);
  const usage = msg.usage as Partial<Usage> | undefined;
  if (usage && typeof usage === 'object')
    parts.push(`usage=${usage.requests} requests, ${usage.tokens_in} in, ${usage.tokens_out} out`);
  return parts.join(' ');
}

// The one store's pure reducer: every server message and every client
// action goes through reduce(state, action). Server message cases are
// checked for exhaustiveness at compile time.

import type {
  DirNode,
  EpubStatusMsg,
  FolderImagesListMsg,
  FolderMessage,
  JobAttachedMsg,
  JobsListMsg,
  LitellmConfigMsg,
  MangaFolderMessage,
  MangaModuleStatusMsg,
  ServerJobKind,
  ServerMessage,
  TranslatorState,
} from './protocol';
import { addSample } from './eta';
import {
  ACTIVE_STATES,
  FEED_CAP,
  INTERRUPTED_NOTICE,
  SINGLE_PER_CONNECTION,
  STOPPED_NOTICE,
  TERMINAL_STATES,
  newJob,
  type ItemRow,
  type Job,
  type JobKind,
} from './jobs';
import { movePath } from './tree';

export interface TranslatorInfo {
  active: string;
  loaded: string[];
  source: string;
  target: string;
}

export interface StringResult {
  id: string;
  original: string;
  translated: string;
  source: string;
  target: string;
}

export interface StringState {
  latestId: string | null; // the newest request sent; older replies are dropped
  pending: boolean;
  result: StringResult | null;
  error: string | null;
  history: StringResult[];
  requests: Record<string, { text: string; source: string; target: string }>;
}

export interface ServerErrorEntry {
  at: number;
  message: string;
}

export interface State {
  tree: DirNode | null;
  treeAt: number | null;
  flashes: Record<string, number>; // created path -> time
  fileVersions: Record<string, number>; // bumped by modify/create events, for refetching
  selection: string | null;
  expanded: string[];
  tabs: string[];
  activeTab: string | null;
  translator: TranslatorInfo | null;
  translatorError: { backend: string; error: string } | null;
  litellm: { success: boolean; model: string; error?: string } | null;
  litellmConfig: LitellmConfigMsg | null; // the stored settings, as the server reads them back
  strings: StringState;
  epubStatus: Record<string, EpubStatusMsg>;
  manga: MangaModuleStatusMsg | null;
  mangaMessages: string[]; // progress messages of the current load or unload
  folderImages: Record<string, FolderImagesListMsg>;
  jobs: Record<string, Job>;
  jobOrder: string[];
  serverErrors: ServerErrorEntry[];
  unknown: string[]; // message types the client does not know
}

export function initialState(): State {
  return {
    tree: null,
    treeAt: null,
    flashes: {},
    fileVersions: {},
    selection: null,
    expanded: [],
    tabs: [],
    activeTab: null,
    translator: null,
    translatorError: null,
    litellm: null,
    litellmConfig: null,
    strings: { latestId: null, pending: false, result: null, error: null, history: [], requests: {} },
    epubStatus: {},
    manga: null,
    mangaMessages: [],
    folderImages: {},
    jobs: {},
    jobOrder: [],
    serverErrors: [],
    unknown: [],
  };
}

export type Action =
  | { kind: 'server'; msg: ServerMessage; now: number }
  | { kind: 'unknown_message'; type: string }
  | { kind: 'job_add'; job: Job }
  | { kind: 'job_sent'; id: string; now: number; resumeFrom?: number }
  | { kind: 'job_cancel'; id: string; now: number }
  | { kind: 'job_stalled'; id: string }
  | { kind: 'job_remove'; id: string }
  | { kind: 'jobs_clear_finished' }
  | { kind: 'connection_lost'; now: number }
  | { kind: 'string_sent'; id: string; text: string; source: string; target: string }
  | { kind: 'string_failed'; id: string; error: string }
  | { kind: 'select'; path: string | null }
  | { kind: 'expand'; path: string; open: boolean }
  | { kind: 'expand_many'; paths: string[] }
  | { kind: 'open_tab'; path: string }
  | { kind: 'close_tab'; path: string }
  | { kind: 'flash_expired'; path: string }
  // This tab renamed or deleted a path (folders get no file events of their own).
  | { kind: 'path_moved'; from: string; to: string; now: number }
  | { kind: 'path_deleted'; path: string }
  | { kind: 'attach_sent'; ids: string[] };

export function reduce(state: State, action: Action): State {
  switch (action.kind) {
    case 'server':
      return reduceServer(state, action.msg, action.now);
    case 'unknown_message':
      return { ...state, unknown: [...state.unknown, action.type].slice(-50) };
    case 'job_add':
      return {
        ...state,
        jobs: { ...state.jobs, [action.job.id]: action.job },
        jobOrder: [...state.jobOrder, action.job.id],
      };
    case 'job_sent':
      return updateJob(state, action.id, (j) =>
        j.state === 'queued' || TERMINAL_STATES.has(j.state)
          ? {
              ...j,
              state: 'requested',
              sentAt: action.now,
              updatedAt: action.now,
              stalled: false,
              error: undefined,
              notice: undefined,
              resumeFrom: action.resumeFrom,
            }
          : j,
      );
    case 'job_cancel':
      return updateJob(state, action.id, (j) => {
        if (j.state === 'queued')
          return { ...j, state: 'cancelled', endedAt: action.now, notice: 'Removed from the queue before it started.' };
        if (j.state === 'requested' || j.state === 'running')
          return { ...j, state: 'cancelling', updatedAt: action.now };
        return j;
      });
    case 'job_stalled':
      return updateJob(state, action.id, (j) =>
        ACTIVE_STATES.has(j.state) && !j.sawStart && j.current === 0 ? { ...j, stalled: true } : j,
      );
    case 'job_remove': {
      const { [action.id]: _gone, ...rest } = state.jobs;
      return { ...state, jobs: rest, jobOrder: state.jobOrder.filter((id) => id !== action.id) };
    }
    case 'jobs_clear_finished': {
      const jobs: Record<string, Job> = {};
      const order: string[] = [];
      for (const id of state.jobOrder) {
        const j = state.jobs[id];
        if (!TERMINAL_STATES.has(j.state)) {
          jobs[id] = j;
          order.push(id);
        }
      }
      return { ...state, jobs, jobOrder: order };
    }
    case 'connection_lost': {
      let jobs = state.jobs;
      for (const id of state.jobOrder) {
        const j = jobs[id];
        if (!ACTIVE_STATES.has(j.state)) continue;
        jobs = {
          ...jobs,
          [id]: { ...j, state: 'interrupted', endedAt: action.now, notice: INTERRUPTED_NOTICE[j.kind] },
        };
      }
      let strings = state.strings;
      if (strings.pending) {
        strings = { ...strings, pending: false, error: 'Connection lost before the translation arrived' };
      }
      return { ...state, jobs, strings };
    }
    case 'string_sent':
      return {
        ...state,
        strings: {
          ...state.strings,
          latestId: action.id,
          pending: true,
          error: null,
          requests: {
            ...state.strings.requests,
            [action.id]: { text: action.text, source: action.source, target: action.target },
          },
        },
      };
    case 'string_failed':
      if (state.strings.latestId !== action.id) return state;
      return { ...state, strings: { ...state.strings, pending: false, error: action.error } };
    case 'select':
      return { ...state, selection: action.path };
    case 'expand': {
      const has = state.expanded.includes(action.path);
      if (has === action.open) return state;
      return {
        ...state,
        expanded: action.open ? [...state.expanded, action.path] : state.expanded.filter((p) => p !== action.path),
      };
    }
    case 'expand_many': {
      const add = action.paths.filter((p) => !state.expanded.includes(p));
      return add.length ? { ...state, expanded: [...state.expanded, ...add] } : state;
    }
    case 'open_tab':
      return {
        ...state,
        tabs: state.tabs.includes(action.path) ? state.tabs : [...state.tabs, action.path],
        activeTab: action.path,
      };
    case 'close_tab': {
      const i = state.tabs.indexOf(action.path);
      if (i < 0) return state;
      const tabs = state.tabs.filter((p) => p !== action.path);
      const activeTab =
        state.activeTab === action.path ? (tabs[Math.min(i, tabs.length - 1)] ?? null) : state.activeTab;
      return { ...state, tabs, activeTab };
    }
    case 'flash_expired': {
      if (!(action.path in state.flashes)) return state;
      const { [action.path]: _gone, ...flashes } = state.flashes;
      return { ...state, flashes };
    }
    case 'path_moved':
      return movePaths(state, action.from, action.to, action.now);
    case 'path_deleted': {
      const gone = (p: string | null) => !!p && (p === action.path || p.startsWith(action.path + '/'));
      const tabs = state.tabs.filter((p) => !gone(p));
      const activeTab = gone(state.activeTab) ? (tabs[tabs.length - 1] ?? null) : state.activeTab;
      return {
        ...state,
        tabs,
        activeTab,
        selection: gone(state.selection) ? null : state.selection,
        expanded: state.expanded.filter((p) => !gone(p)),
      };
    }
    case 'attach_sent': {
      let s = state;
      for (const id of action.ids) s = updateJob(s, id, (j) => (j.attach === 'pending' ? { ...j, attach: 'sent' } : j));
      return s;
    }
  }
}

// Selection, expanded folders and open tabs follow a file or folder to its new name.
function movePaths(state: State, from: string, to: string, now: number): State {
  const mv = (p: string) => movePath(p, from, to);
  return {
    ...state,
    fileVersions: { ...state.fileVersions, [to]: (state.fileVersions[to] ?? 0) + 1 },
    flashes: { ...state.flashes, [to]: now },
    selection: state.selection ? mv(state.selection) : null,
    expanded: state.expanded.map(mv),
    tabs: [...new Set(state.tabs.map(mv))],
    activeTab: state.activeTab ? mv(state.activeTab) : null,
  };
}

function updateJob(state: State, id: string, f: (j: Job) => Job): State {
  const j = state.jobs[id];
  if (!j) return state;
  const next = f(j);
  return next === j ? state : { ...state, jobs: { ...state.jobs, [id]: next } };
}

// The newest job of a kind with this key that the server may still talk about.
function findLive(state: State, kinds: readonly JobKind[], key: string): Job | undefined {
  for (let i = state.jobOrder.length - 1; i >= 0; i--) {
    const j = state.jobs[state.jobOrder[i]];
    if (kinds.includes(j.kind) && j.key === key && ACTIVE_STATES.has(j.state)) return j;
  }
  return undefined;
}

// A folder batch may also report after this tab gave it up (interrupted).
function findByKey(state: State, kinds: readonly JobKind[], key: string): Job | undefined {
  const live = findLive(state, kinds, key);
  if (live) return live;
  for (let i = state.jobOrder.length - 1; i >= 0; i--) {
    const j = state.jobs[state.jobOrder[i]];
    if (kinds.includes(j.kind) && j.key === key) return j;
  }
  return undefined;
}

const FILE_REFUSALS = [
  'No file_path provided',
  'Invalid file path',
  'File not found',
  'Only .txt files are supported',
  'Only .epub files are supported',
];

export function isCancelText(error: string): boolean {
  return error === 'Translation cancelled';
}

function progressed(j: Job, current: number, total: number, now: number): Job {
  return {
    ...j,
    state: j.state === 'cancelling' ? 'cancelling' : 'running',
    current,
    total,
    sawStart: true,
    stalled: false,
    startedAt: j.startedAt ?? now,
    updatedAt: now,
    samples: addSample(j.samples, { at: now, done: current }),
  };
}

function pushFeed(feed: readonly Job['feed'][number][], row: Job['feed'][number]): Job['feed'] {
  const next = feed.length >= FEED_CAP ? feed.slice(feed.length - FEED_CAP + 1) : feed.slice();
  next.push(row);
  return next;
}

function endSingle(j: Job, error: string, now: number): Job {
  if (isCancelText(error)) {
    return {
      ...j,
      state: 'cancelled',
      endedAt: now,
      error,
      notice:
        j.kind === 'book'
          ? `Progress saved at ${j.current} of ${j.total || '?'}; Resume continues from ${j.current + 1}.`
          : 'Partial work is discarded; no output was written.',
    };
  }
  const refused = j.current === 0 && FILE_REFUSALS.some((r) => error.startsWith(r));
  return { ...j, state: refused ? 'refused' : 'failed', endedAt: now, error };
}

function reduceServer(state: State, msg: ServerMessage, now: number): State {
  switch (msg.type) {
    case 'file_tree':
      return { ...state, tree: msg.data, treeAt: now };
    case 'file_change': {
      // A deleted or moved-away file is not fetched again; its viewer says it is gone once the tree shows it.
      const fileVersions =
        msg.event === 'deleted' || msg.event === 'moved'
          ? state.fileVersions
          : { ...state.fileVersions, [msg.path]: (state.fileVersions[msg.path] ?? 0) + 1 };
      if (msg.event === 'created') {
        return { ...state, fileVersions, flashes: { ...state.flashes, [msg.path]: now } };
      }
      if (msg.event === 'moved' && msg.dest_path) return movePaths(state, msg.path, msg.dest_path, now);
      return { ...state, fileVersions };
    }
    case 'translation_result':
    case 'translation_error': {
      const id = String(msg.request_id);
      const req = state.strings.requests[id];
      const { [id]: _done, ...requests } = state.strings.requests;
      // Only the newest request's reply is shown.
      if (id !== state.strings.latestId) return { ...state, strings: { ...state.strings, requests } };
      if (msg.type === 'translation_error') {
        return { ...state, strings: { ...state.strings, requests, pending: false, error: msg.error } };
      }
      const result: StringResult = {
        id,
        original: msg.original_text,
        translated: msg.translated_text,
        source: req?.source ?? '',
        target: req?.target ?? '',
      };
      return {
        ...state,
        strings: {
          ...state.strings,
          requests,
          pending: false,
          error: null,
          result,
          history: [result, ...state.strings.history].slice(0, 20),
        },
      };
    }
    case 'language_changed':
      return {
        ...state,
        translator: state.translator
          ? { ...state.translator, source: msg.source_lang, target: msg.target_lang }
          : { active: '', loaded: [], source: msg.source_lang, target: msg.target_lang },
      };
    case 'translator_status':
      return { ...state, translator: translatorInfo(msg), translatorError: null };
    case 'state_changed': {
      // Another tab changed the engines, the pair or the manga module (the
      // connection that made the change is not told).
      const manga =
        msg.manga && 'state' in msg.manga ? { type: 'manga_module_status' as const, ...msg.manga } : state.manga;
      return { ...state, translator: translatorInfo(msg.translator), manga };
    }
    case 'litellm_config':
      return { ...state, litellmConfig: msg };
    case 'file_operation_result':
      // The request's own promise acts on it (the reply does not carry a new name).
      return state;
    case 'jobs_list':
      return takeJobsList(state, msg, now);
    case 'job_attached':
      return takeAttached(state, msg, now);
    case 'translator_error':
      return { ...state, translatorError: { backend: msg.backend, error: msg.error } };
    case 'litellm_configured':
      return { ...state, litellm: { success: msg.success, model: msg.model, error: msg.error } };

    case 'file_translation_progress': {
      const j = findLive(state, ['text'], msg.file_path);
      if (!j) return state;
      return updateJob(state, j.id, (j) => ({
        ...progressed(j, msg.current, msg.total, now),
        feed: pushFeed(j.feed, { index: msg.current, original: msg.current_text, translation: msg.translated_text }),
      }));
    }
    case 'file_translation_complete': {
      const j = findLive(state, ['text'], msg.file_path);
      if (!j) return state;
      return updateJob(state, j.id, (j) => ({
        ...j,
        state: 'done',
        current: j.total || j.current,
        outputPath: msg.output_path,
        endedAt: now,
        stalled: false,
      }));
    }
    case 'file_translation_error': {
      const j = findLive(state, ['text'], msg.file_path);
      if (!j) return state;
      return updateJob(state, j.id, (j) => endSingle(j, msg.error, now));
    }

    case 'epub_translation_progress': {
      const j = findLive(state, ['book'], msg.file_path);
      if (!j) return state;
      return updateJob(state, j.id, (j) => ({
        ...progressed(j, msg.current, msg.total, now),
        resumeFrom: j.resumeFrom ?? msg.current,
        feed: pushFeed(j.feed, { index: msg.current, original: msg.current_text, translation: msg.translated_text }),
      }));
    }
    case 'epub_translation_complete': {
      const j = findLive(state, ['book'], msg.file_path);
      const status = state.epubStatus[msg.file_path];
      const epubStatus = status
        ? {
            ...state.epubStatus,
            [msg.file_path]: {
              ...status,
              has_progress: false,
              output_exists: true,
              output_path: msg.output_path,
              completed: status.total,
            },
          }
        : state.epubStatus;
      const s = { ...state, epubStatus };
      if (!j) return s;
      return updateJob(s, j.id, (j) => ({
        ...j,
        state: 'done',
        current: j.total || j.current,
        outputPath: msg.output_path,
        endedAt: now,
        stalled: false,
      }));
    }
    case 'epub_translation_error': {
      const j = findLive(state, ['book'], msg.file_path);
      if (!j) return state;
      return updateJob(state, j.id, (j) => endSingle(j, msg.error, now));
    }
    case 'epub_translation_status':
      return { ...state, epubStatus: { ...state.epubStatus, [msg.file_path]: msg } };

    case 'txt_folder_started':
    case 'txt_folder_file_started':
    case 'txt_folder_file_skipped':
    case 'txt_folder_file_progress':
    case 'txt_folder_file_complete':
    case 'txt_folder_file_error':
    case 'txt_folder_complete':
    case 'epub_folder_started':
    case 'epub_folder_file_started':
    case 'epub_folder_file_skipped':
    case 'epub_folder_file_progress':
    case 'epub_folder_file_complete':
    case 'epub_folder_file_error':
    case 'epub_folder_complete':
      return reduceFolder(state, msg, now);

    case 'manga_module_status':
      return { ...state, manga: msg };
    case 'manga_module_progress': {
      const starting = msg.message.startsWith('Loading manga') || msg.message.startsWith('Unloading manga');
      return {
        ...state,
        mangaMessages: starting ? [msg.message] : [...state.mangaMessages, msg.message].slice(-20),
        manga: state.manga ? { ...state.manga, state: msg.state, load_step: msg.load_step } : state.manga,
      };
    }
    case 'manga_translation_progress': {
      const j = findLive(state, ['page'], msg.job_id);
      if (!j) return state;
      return updateJob(state, j.id, (j) => ({
        ...progressed(j, msg.current, msg.total, now),
        items: [{ path: msg.file_path, state: 'running', progress: msg.current, stage: msg.stage, detail: msg.detail }],
      }));
    }
    case 'manga_translation_result': {
      const j = findLive(state, ['page'], msg.job_id);
      if (!j) return state;
      return updateJob(state, j.id, (j) => ({
        ...j,
        state: 'done',
        current: 6,
        total: 6,
        endedAt: now,
        outputPath: msg.output_path || undefined,
        image: 'data:image/jpeg;base64,' + msg.translated_image_base64,
      }));
    }
    case 'manga_translation_cancelled': {
      const j = findLive(state, ['page'], msg.job_id);
      if (!j) return state;
      return updateJob(state, j.id, (j) => ({
        ...j,
        state: 'cancelled',
        endedAt: now,
        notice: 'The page was not finished; nothing was written.',
      }));
    }
    case 'manga_translation_error': {
      const j = findByKey(state, ['page'], msg.job_id);
      if (!j) return state;
      if (msg.stage === 'cancel') {
        // The cancel came too late or named an unknown job; the job itself goes on.
        return updateJob(state, j.id, (j) => ({
          ...j,
          state: j.state === 'cancelling' ? 'running' : j.state,
          notice: msg.error,
        }));
      }
      const refused = !j.sawStart && (msg.stage === 'validate' || msg.stage === 'translate');
      return updateJob(state, j.id, (j) => ({
        ...j,
        state: refused ? 'refused' : 'failed',
        endedAt: now,
        error: msg.error,
        errorStage: msg.stage,
      }));
    }
    case 'folder_images_list':
      return { ...state, folderImages: { ...state.folderImages, [msg.folder_path]: msg } };
    case 'manga_folder_images_found':
    case 'manga_folder_image_started':
    case 'manga_folder_image_skipped':
    case 'manga_folder_image_progress':
    case 'manga_folder_image_complete':
    case 'manga_folder_image_error':
    case 'manga_folder_cancelled':
    case 'manga_folder_complete':
      return reduceMangaFolder(state, msg, now);
    // Answers the glossary and memory panel and the page editor await themselves.
    case 'translation_memory_setting':
    case 'translation_memory_stats':
    case 'translation_memory_cleared':
    case 'glossary':
    case 'glossary_saved':
    case 'epub_segments':
    case 'manga_page':
    case 'manga_page_rendered':
    case 'manga_page_boxes':
    case 'manga_block_retranslated':
    case 'manga_page_error':
      return state;
    case 'error':
      return { ...state, serverErrors: [...state.serverErrors, { at: now, message: msg.message }].slice(-100) };
    default:
      return assertNever(msg);
  }
}

function assertNever(msg: never): State {
  throw new Error(`unhandled message ${(msg as { type: string }).type}`);
}

function translatorInfo(msg: TranslatorState): TranslatorInfo {
  return { active: msg.active_backend, loaded: msg.loaded_backends, source: msg.source_lang, target: msg.target_lang };
}

function setItem(items: readonly ItemRow[], path: string, f: (r: ItemRow) => ItemRow): ItemRow[] {
  let found = false;
  const next = items.map((r) => {
    if (r.path !== path) return r;
    found = true;
    return f(r);
  });
  if (!found) next.push(f({ path, state: 'queued', progress: 0 }));
  return next;
}

function folderEnd(j: Job, now: number, serverSucceeded: number, serverFailed: number): Job {
  if (!j.sawStart && j.state === 'cancelling')
    return { ...j, state: 'cancelled', endedAt: now, notice: 'Cancelled before it started.' };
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
    const unit = j.kind === 'book-folder' ? 'book' : 'file';
    const done = j.succeeded;
    return {
      ...j,
      state: 'cancelled',
      endedAt: now,
      items: j.items.map((r) => (r.state === 'queued' || r.state === 'running' ? { ...r, state: 'skipped' } : r)),
      notice: `Cancelled after ${done} ${unit}${done === 1 ? '' : 's'}; ${done === 1 ? 'its output stays' : 'their outputs stay'}.`,
    };
  }
  const noneFound = j.total === 0;
  return {
    ...j,
    state: 'done',
    endedAt: now,
    current: j.total,
    succeeded: Math.max(j.succeeded, serverSucceeded),
    failed: Math.max(j.failed, serverFailed),
    notice: noneFound
      ? j.kind === 'book-folder'
        ? 'No .epub files in this folder'
        : 'No .txt files in this folder'
      : undefined,
  };
}

function reduceFolder(state: State, msg: FolderMessage, now: number): State {
  const kind: JobKind = msg.type.startsWith('txt_') ? 'text-folder' : 'book-folder';
  const j = findByKey(state, [kind], msg.job_id);
  if (!j) return state;
  const apply = (f: (j: Job) => Job) => updateJob(state, j.id, f);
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
      return apply((j) => folderEnd(j, now, msg.succeeded, msg.failed));
  }
}

// A folder run's item list as the server announced it; its clock starts now.
function folderStarted(j: Job, total: number, paths: string[], now: number): Job {
  return {
    ...j,
    state: j.state === 'cancelling' ? 'cancelling' : 'running',
    sawStart: true,
    stalled: false,
    startedAt: now,
    updatedAt: now,
    total,
    items: paths.map((path) => ({ path, state: 'queued', progress: 0 })),
    samples: addSample([], { at: now, done: 0 }),
  };
}

function reduceMangaFolder(state: State, msg: MangaFolderMessage, now: number): State {
  const j = findByKey(state, ['page-folder'], msg.job_id);
  if (!j) return state;
  const apply = (f: (j: Job) => Job) => updateJob(state, j.id, f);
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
        items: setItem(j.items, msg.image_path, (r) => ({ ...r, state: 'done', progress: 6, output: msg.output_path })),
      }));
    case 'manga_folder_image_error':
      if (!msg.image_path) {
        // A refusal of the batch, or of a cancel that named this id wrongly.
        if (!j.sawStart) return apply((j) => ({ ...j, state: 'refused', endedAt: now, error: msg.error }));
        return apply((j) => ({ ...j, state: j.state === 'cancelling' ? 'running' : j.state, notice: msg.error }));
      }
      return apply((j) => ({
        ...progressed(j, msg.image_index + 1, msg.total_images, now),
        failed: j.failed + 1,
        items: setItem(j.items, msg.image_path, (r) => ({ ...r, state: 'failed', error: msg.error })),
      }));
    case 'manga_folder_cancelled':
      return apply((j) => ({
        ...j,
        state: 'cancelled',
        endedAt: now,
        items: j.items.map((r) => (r.state === 'queued' || r.state === 'running' ? { ...r, state: 'skipped' } : r)),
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
  }
}

// --- running jobs of the server, and joining them --------------------------------

const KIND_OF_SERVER: Record<ServerJobKind, JobKind> = {
  text_file: 'text',
  text_folder: 'text-folder',
  epub: 'book',
  epub_folder: 'book-folder',
  manga_image: 'page',
  manga_folder: 'page-folder',
};
export const SERVER_KIND: Record<JobKind, ServerJobKind> = {
  text: 'text_file',
  'text-folder': 'text_folder',
  book: 'epub',
  'book-folder': 'epub_folder',
  page: 'manga_image',
  'page-folder': 'manga_folder',
};

const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const str = (v: unknown): string | undefined => (typeof v === 'string' && v ? v : undefined);

// A start time as the server gives it: seconds or milliseconds since the epoch, or a date text.
export function startTime(v: string | number, fallback: number): number {
  if (typeof v === 'number' && Number.isFinite(v) && v > 0) return v < 1e11 ? v * 1000 : v;
  const t = typeof v === 'string' ? Date.parse(v) : NaN;
  return Number.isFinite(t) ? t : fallback;
}

// What a job's latest progress message tells, applied to a record that
// joins it midway.
function withReportedProgress(j: Job, p: Record<string, unknown>, now: number): Job {
  let next: Job = { ...j };
  const current = num(p.current);
  const total = num(p.total);
  switch (j.kind) {
    case 'text':
    case 'book':
      if (current !== undefined && total !== undefined) {
        next = progressed(next, current, total, now);
        const original = str(p.current_text);
        if (original !== undefined)
          next.feed = pushFeed(next.feed, { index: current, original, translation: String(p.translated_text ?? '') });
      }
      break;
    case 'text-folder':
    case 'book-folder': {
      const file = str(p.file_path);
      const index = num(p.index);
      const percent = num(p.progress);
      if (index !== undefined) next.itemIndex = index;
      if (total !== undefined) next.total = total;
      if (file)
        next.items = setItem(next.items, file, (r) => ({ ...r, state: 'running', progress: percent ?? r.progress }));
      if (next.total > 0) next = progressed(next, Math.max(0, next.itemIndex) + (percent ?? 0) / 100, next.total, now);
      break;
    }
    case 'page': {
      const stage = str(p.stage) as Job['items'][number]['stage'];
      if (current !== undefined) next = progressed(next, current, total ?? 6, now);
      if (stage)
        next.items = [{ path: j.target, state: 'running', progress: current ?? 0, stage, detail: str(p.detail) }];
      break;
    }
    case 'page-folder': {
      const image = str(p.image_path);
      const index = num(p.image_index);
      const images = num(p.total_images) ?? num(p.total);
      if (index !== undefined) next.itemIndex = index;
      if (image)
        next.items = setItem(next.items, image, (r) => ({
          ...r,
          state: 'running',
          progress: current ?? 0,
          stage: str(p.stage) as ItemRow['stage'],
          detail: str(p.detail),
        }));
      if (images !== undefined && index !== undefined) next = progressed(next, index + (current ?? 0) / 6, images, now);
      break;
    }
  }
  return next;
}

// The folder or file a joined job works on, as far as its progress tells.
function reportedTarget(kind: JobKind, key: string, p: Record<string, unknown>): string {
  if (kind === 'text' || kind === 'book') return key;
  if (kind === 'page') return str(p.file_path) ?? key;
  return str(p.folder_path) ?? key;
}

// The server's running jobs: jobs this tab lost track of are taken up again,
// jobs of other tabs or of the page before a reload are added, and both are
// marked for joining; interrupted jobs that are gone for good say so.
function takeJobsList(state: State, msg: JobsListMsg, now: number): State {
  let s = state;
  const listed = new Set<string>();
  for (const r of msg.jobs) {
    const kind = KIND_OF_SERVER[r.kind];
    if (!kind) continue;
    listed.add(`${kind}\n${r.key}`);
    const live = findLive(s, [kind], r.key);
    if (live) continue; // already followed by this tab
    const attach = r.owned ? 'yes' : 'pending';
    const lost = findByKey(s, [kind], r.key);
    if (lost && lost.state === 'interrupted') {
      s = updateJob(s, lost.id, (j) =>
        withReportedProgress(
          { ...j, state: 'running', endedAt: undefined, notice: undefined, attach },
          r.progress ?? {},
          now,
        ),
      );
      continue;
    }
    const base = newJob({
      id: `server-${r.kind}-${r.key}-${now}`,
      kind,
      key: r.key,
      target: reportedTarget(kind, r.key, r.progress ?? {}),
      state: 'requested',
      now,
    });
    const job = withReportedProgress(
      {
        ...base,
        attach,
        elsewhere: true,
        sentAt: startTime(r.started_at, now),
        startedAt: startTime(r.started_at, now),
      },
      r.progress ?? {},
      now,
    );
    s = { ...s, jobs: { ...s.jobs, [job.id]: job }, jobOrder: [...s.jobOrder, job.id] };
  }
  for (const id of s.jobOrder) {
    const j = s.jobs[id];
    if (j.state !== 'interrupted' || listed.has(`${j.kind}\n${j.key}`) || j.notice === STOPPED_NOTICE[j.kind]) continue;
    s = updateJob(s, id, (j) => ({ ...j, notice: STOPPED_NOTICE[j.kind] }));
  }
  return s;
}

function takeAttached(state: State, msg: JobAttachedMsg, now: number): State {
  const kind = KIND_OF_SERVER[msg.kind];
  const j = kind ? findLive(state, [kind], msg.key) : undefined;
  if (!j || j.attach === 'yes') return state;
  if (msg.success) return updateJob(state, j.id, (j) => ({ ...j, attach: 'yes' }));
  // It ended between the list and the request: its output, if any, is in the tree.
  if (j.elsewhere) {
    const { [j.id]: _gone, ...jobs } = state.jobs;
    return { ...state, jobs, jobOrder: state.jobOrder.filter((id) => id !== j.id) };
  }
  return updateJob(state, j.id, (j) => ({
    ...j,
    state: 'interrupted',
    endedAt: now,
    attach: undefined,
    notice: STOPPED_NOTICE[j.kind],
  }));
}

// Jobs waiting for this tab to send attach_job.
export function jobsToAttach(state: State): Job[] {
  return state.jobOrder.map((id) => state.jobs[id]).filter((j) => j.attach === 'pending');
}

// Jobs this tab may start now: the oldest queued job of each single-per-
// connection kind when none of that kind is active; folder jobs at once.
export function jobsToStart(state: State): string[] {
  const busy = new Set<JobKind>();
  for (const id of state.jobOrder) {
    const j = state.jobs[id];
    if (ACTIVE_STATES.has(j.state) && SINGLE_PER_CONNECTION.has(j.kind)) busy.add(j.kind);
  }
  const out: string[] = [];
  for (const id of state.jobOrder) {
    const j = state.jobs[id];
    if (j.state !== 'queued') continue;
    if (SINGLE_PER_CONNECTION.has(j.kind)) {
      if (busy.has(j.kind)) continue;
      busy.add(j.kind);
    }
    out.push(id);
  }
  return out;
}

export function hasRunningJobs(state: State): boolean {
  return state.jobOrder.some((id) => {
    const s = state.jobs[id].state;
    return ACTIVE_STATES.has(s) || s === 'queued';
  });
}

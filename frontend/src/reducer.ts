// The one store's pure reducer: every server message and every client
// action goes through reduce(state, action). Server message cases are
// checked for exhaustiveness at compile time.

import type {
  DirNode,
  EpubStatusMsg,
  ErrorCode,
  FolderImagesListMsg,
  LitellmConfigMsg,
  MangaModuleStatusMsg,
  ServerMessage,
  TranslatorState,
  VolumePagesMsg,
  VolumeStatusMsg,
} from './protocol';
import { ACTIVE_STATES, TERMINAL_STATES, type Job, type JobKind } from './jobs';
import { isJobMessage, jobKind, reduceJobMessage } from './jobKinds';
import { updateJob } from './jobKinds/shared';
import { takeAttached, takeJobsList } from './joinJobs';
import type { ModuleEvent } from './manga';
import { movePath } from './tree';

export interface TranslatorInfo {
  active: string;
  loaded: string[];
  source: string;
  target: string;
  apertiumPairs: string[]; // "en-es": what Apertium has installed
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
  errorCode?: ErrorCode;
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
  mangaEvents: ModuleEvent[]; // progress reports of the current load or unload
  folderImages: Record<string, FolderImagesListMsg>;
  volumes: Record<string, VolumePagesMsg>; // each listed volume's pages
  volumeStatus: Record<string, VolumeStatusMsg>;
  // Bumped when a volume's finished page is written again (by a run or an
  // edit), so its picture is fetched again; keyed by volumePageKey.
  volumePageVersions: Record<string, number>;
  // Volumes with pages edited since their output was last written.
  editedVolumes: Record<string, true>;
  // Proofreading: the script last exported for a work (its path), and when
  // an import or a replace last changed a work's translations.
  scripts: Record<string, string>;
  proofreadChanges: Record<string, number>;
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
    mangaEvents: [],
    folderImages: {},
    volumes: {},
    volumeStatus: {},
    volumePageVersions: {},
    editedVolumes: {},
    scripts: {},
    proofreadChanges: {},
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
              usage: undefined,
              resumeFrom: action.resumeFrom,
            }
          : j,
      );
    case 'job_cancel':
      return updateJob(state, action.id, (j) => {
        if (j.state === 'queued')
          return { ...j, state: 'cancelled', endedAt: action.now, notice: 'Removed from the queue before it started.' };
        if (j.state === 'requested' || j.state === 'waiting' || j.state === 'running')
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
          [id]: { ...j, state: 'interrupted', endedAt: action.now, notice: jobKind(j.kind).interruptedNotice },
        };
      }
      let strings = state.strings;
      if (strings.pending) {
        strings = {
          ...strings,
          pending: false,
          error: 'Connection lost before the translation arrived',
          errorCode: undefined,
        };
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
      return { ...state, strings: { ...state.strings, pending: false, error: action.error, errorCode: undefined } };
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

export function volumePageKey(volume: string, index: number): string {
  return `${volume}\n${index}`;
}

function bumpVolumePage(state: State, volume: string, index: number): State {
  const key = volumePageKey(volume, index);
  return {
    ...state,
    volumePageVersions: { ...state.volumePageVersions, [key]: (state.volumePageVersions[key] ?? 0) + 1 },
  };
}

function withoutEdits(state: State, volume: string): State {
  if (!state.editedVolumes[volume]) return state;
  const { [volume]: _written, ...editedVolumes } = state.editedVolumes;
  return { ...state, editedVolumes };
}

// What a volume run's messages change beside its job record: a page written
// anew, an output written from every finished page.
function afterVolumeMessage(state: State, msg: ServerMessage): State {
  if (msg.type === 'volume_page_complete') return bumpVolumePage(state, msg.path, msg.index);
  if (msg.type === 'volume_complete') return withoutEdits(state, msg.path);
  return state;
}

// A volume's translations changed by an import or a replace: its finished
// pages were typeset again (the reply does not say which, so each is shown
// anew) and the outputs it had were written again from them, edits and all.
function afterVolumeProofread(state: State, volume: string): State {
  const status = state.volumeStatus[volume];
  if (!status) return state;
  const volumePageVersions = { ...state.volumePageVersions };
  for (const p of status.pages) {
    if (!p.image) continue;
    const key = volumePageKey(volume, p.index);
    volumePageVersions[key] = (volumePageVersions[key] ?? 0) + 1;
  }
  const next = { ...state, volumePageVersions };
  return status.outputs.length ? withoutEdits(next, volume) : next;
}

function reduceServer(state: State, msg: ServerMessage, now: number): State {
  if (isJobMessage(msg)) return afterVolumeMessage(reduceJobMessage(state, msg, now), msg);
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
        return {
          ...state,
          strings: { ...state.strings, requests, pending: false, error: msg.error, errorCode: msg.code },
        };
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
          : { active: '', loaded: [], source: msg.source_lang, target: msg.target_lang, apertiumPairs: [] },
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

    case 'epub_translation_status':
      return { ...state, epubStatus: { ...state.epubStatus, [msg.file_path]: msg } };

    case 'manga_module_status':
      return { ...state, manga: msg };
    case 'manga_module_progress': {
      const starting = msg.event === 'load_started' || msg.event === 'unload_started';
      const event = { message: msg.message, event: msg.event, component: msg.component };
      return {
        ...state,
        mangaEvents: starting ? [event] : [...state.mangaEvents, event].slice(-20),
        // A failed load's code comes with its report; its text with the status after it.
        manga: state.manga
          ? { ...state.manga, state: msg.state, load_step: msg.load_step, ...(msg.code ? { code: msg.code } : {}) }
          : state.manga,
      };
    }
    case 'folder_images_list':
      return { ...state, folderImages: { ...state.folderImages, [msg.folder_path]: msg } };
    case 'volume_pages':
      return { ...state, volumes: { ...state.volumes, [msg.path]: msg } };
    case 'volume_status':
      return { ...state, volumeStatus: { ...state.volumeStatus, [msg.path]: msg } };
    case 'volume_rebuilt':
      return withoutEdits(state, msg.path);
    case 'manga_page_rendered':
      // A volume's page typeset again: its picture changed, its output is behind.
      if (msg.volume === undefined || msg.index === undefined) return state;
      return {
        ...bumpVolumePage(state, msg.volume, msg.index),
        editedVolumes: { ...state.editedVolumes, [msg.volume]: true },
      };
    case 'script_exported':
      if (msg.error || !msg.script_path) return state;
      return { ...state, scripts: { ...state.scripts, [msg.path]: msg.script_path } };
    case 'script_imported':
    case 'translations_replaced': {
      const changed = msg.type === 'script_imported' ? (msg.applied ?? 0) : (msg.matches ?? 0);
      if (msg.error || msg.dry_run !== false || changed === 0) return state;
      const marked = { ...state, proofreadChanges: { ...state.proofreadChanges, [msg.path]: now } };
      return msg.pages_rendered ? afterVolumeProofread(marked, msg.path) : marked;
    }
    // Answers the glossary and memory panel and the page editor await themselves.
    case 'translation_memory_setting':
    case 'translation_memory_stats':
    case 'translation_memory_cleared':
    case 'glossary':
    case 'glossary_saved':
    case 'epub_segments':
    case 'manga_page':
    case 'manga_page_boxes':
    case 'manga_block_retranslated':
    case 'manga_page_retranslated':
    case 'manga_page_mask':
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
  return {
    active: msg.active_backend,
    loaded: msg.loaded_backends,
    source: msg.source_lang,
    target: msg.target_lang,
    apertiumPairs: msg.apertium_pairs,
  };
}

export function jobsToStart(state: State): string[] {
  const busy = new Set<JobKind>();
  for (const id of state.jobOrder) {
    const j = state.jobs[id];
    if (ACTIVE_STATES.has(j.state) && jobKind(j.kind).single) busy.add(j.kind);
  }
  const out: string[] = [];
  for (const id of state.jobOrder) {
    const j = state.jobs[id];
    if (j.state !== 'queued') continue;
    if (jobKind(j.kind).single) {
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

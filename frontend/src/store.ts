// The live store: the reducer's state in a signal, the connection, the log, and
// the commands panels call. Panels read signals; nothing else holds state.

import { batch, computed, signal } from '@preact/signals';
import { Connection, type ConnectionStatus } from './connection';
import { reduce, initialState, jobsToStart, hasRunningJobs, type Action, type State } from './reducer';
import {
  summarize,
  type ClientMessage,
  type ServerMessage,
  type ServerType,
  type ErrorCode,
  type Backend,
  type FileOperation,
  type FileOperationResultMsg,
  type TranslatorStatusMsg,
} from './protocol';
import { buildIndex, type TreeIndex } from './tree';
import { newJob, ACTIVE_STATES, type Job, type JobKind, type MangaOptions, type OutputOptions } from './jobs';
import { wantsRefresh, type Failure } from './hints';
import { jobKind } from './jobKinds';
import { jobsToAttach } from './joinJobs';
import { prefs } from './prefs';
import { parsePairs } from './apertium';

export const state = signal<State>(initialState());

export function dispatch(action: Action): void {
  state.value = reduce(state.value, action);
}

// Slices, so a panel re-renders only when its part changes.
export const tree = computed(() => state.value.tree);
export const treeIndex = computed<TreeIndex | null>(() => (tree.value ? buildIndex(tree.value) : null));
export const jobs = computed(() => state.value.jobs);
export const jobOrder = computed(() => state.value.jobOrder);
export const translator = computed(() => state.value.translator);
// Apertium's installed pairs, known whether or not it is loaded.
export const apertiumPairs = computed(() => parsePairs(state.value.translator?.apertiumPairs ?? []));
export const strings = computed(() => state.value.strings);
export const selection = computed(() => state.value.selection);

// --- log --------------------------------------------------------------------

export interface LogEntry {
  at: number;
  dir: 'sent' | 'received' | 'note';
  type: string;
  text: string;
  error: boolean;
}

export const log = signal<LogEntry[]>([]);
const LOG_CAP = 3000;

export function addLog(entry: Omit<LogEntry, 'at'>): void {
  const next = log.value.length >= LOG_CAP ? log.value.slice(-LOG_CAP + 1) : log.value.slice();
  next.push({ at: Date.now(), ...entry });
  log.value = next;
}

const ERROR_TYPES = new Set<string>([
  'error',
  'translation_error',
  'translator_error',
  'file_translation_error',
  'txt_folder_file_error',
  'epub_translation_error',
  'epub_folder_file_error',
  'manga_translation_error',
  'manga_folder_image_error',
  'manga_page_error',
  'volume_error',
  'volume_page_error',
]);

function isErrorReply(msg: ServerMessage): boolean {
  if (ERROR_TYPES.has(msg.type)) return true;
  if ((msg.type === 'translator_status' || msg.type === 'litellm_configured') && !msg.success) return true;
  if (msg.type === 'folder_images_list' && msg.error) return true;
  if ((msg.type === 'file_operation_result' || msg.type === 'job_attached') && !msg.success) return true;
  if ((msg.type === 'glossary_saved' && !msg.success) || (msg.type === 'glossary' && msg.error)) return true;
  if (
    (msg.type === 'script_exported' || msg.type === 'script_imported' || msg.type === 'translations_replaced') &&
    msg.error
  )
    return true;
  return false;
}

// --- announcements (one polite live region, at most one per 5 s) ----------

export const announcement = signal('');
let lastAnnounce = 0;
let pendingAnnounce: string | null = null;
let announceTimer: ReturnType<typeof setTimeout> | null = null;

export function announce(text: string): void {
  const now = Date.now();
  if (now - lastAnnounce >= 5000 && !announceTimer) {
    lastAnnounce = now;
    announcement.value = text;
    return;
  }
  pendingAnnounce = text;
  if (!announceTimer) {
    announceTimer = setTimeout(
      () => {
        announceTimer = null;
        lastAnnounce = Date.now();
        if (pendingAnnounce) announcement.value = pendingAnnounce;
        pendingAnnounce = null;
      },
      Math.max(0, 5000 - (now - lastAnnounce)),
    );
  }
}

// --- connection -------------------------------------------------------------

export interface ConnectionView {
  status: ConnectionStatus;
  failures: number;
  retryAt: number | null;
  everConnected: boolean;
}

export const connectionView = signal<ConnectionView>({
  status: 'connecting',
  failures: 0,
  retryAt: null,
  everConnected: false,
});

export const treeWaitedTooLong = signal(false);

// Every type of the ServerMessage union, and only those: a reply missing
// here would be dropped as unknown, so the check below fails to compile.
const SERVER_TYPES = [
  'file_tree',
  'file_change',
  'translation_result',
  'translation_error',
  'language_changed',
  'translator_status',
  'translator_error',
  'litellm_configured',
  'file_translation_progress',
  'file_translation_complete',
  'file_translation_error',
  'txt_folder_started',
  'txt_folder_file_started',
  'txt_folder_file_progress',
  'txt_folder_file_complete',
  'txt_folder_file_error',
  'txt_folder_complete',
  'epub_folder_started',
  'epub_folder_file_started',
  'epub_folder_file_progress',
  'epub_folder_file_complete',
  'epub_folder_file_error',
  'epub_folder_complete',
  'epub_translation_progress',
  'epub_translation_complete',
  'epub_translation_error',
  'epub_translation_status',
  'manga_module_status',
  'manga_module_progress',
  'manga_translation_progress',
  'manga_translation_result',
  'manga_translation_cancelled',
  'manga_translation_error',
  'folder_images_list',
  'manga_folder_images_found',
  'manga_folder_image_started',
  'manga_folder_image_progress',
  'manga_folder_image_complete',
  'manga_folder_image_error',
  'manga_folder_cancelled',
  'manga_folder_complete',
  'error',
  'litellm_config',
  'state_changed',
  'file_operation_result',
  'jobs_list',
  'job_attached',
  'translation_memory_setting',
  'translation_memory_stats',
  'translation_memory_cleared',
  'glossary',
  'glossary_saved',
  'txt_folder_file_skipped',
  'epub_folder_file_skipped',
  'manga_folder_image_skipped',
  'epub_segments',
  'manga_page',
  'manga_page_rendered',
  'manga_page_boxes',
  'manga_block_retranslated',
  'manga_page_retranslated',
  'manga_page_mask',
  'manga_page_error',
  'volume_pages',
  'volume_error',
  'volume_queued',
  'volume_started',
  'volume_page_progress',
  'volume_page_complete',
  'volume_page_error',
  'volume_complete',
  'volume_cancelled',
  'volume_status',
  'volume_rebuilt',
  'script_exported',
  'script_imported',
  'translations_replaced',
] as const satisfies readonly ServerType[];
const everyServerTypeListed: Exclude<ServerType, (typeof SERVER_TYPES)[number]> extends never ? true : never = true;
void everyServerTypeListed;
const KNOWN_TYPES: ReadonlySet<string> = new Set<string>(SERVER_TYPES);

// Requests awaiting their reply; the first whose test matches takes it
// (replies of one type come in the order their requests were sent).
interface Waiter {
  match: (msg: ServerMessage) => boolean;
  resolve: (msg: ServerMessage) => void;
  reject: (err: Error) => void;
}
const waiters: Waiter[] = [];

let connection: Connection | null = null;

function wsUrl(): string {
  return `ws://${location.hostname}:8765`;
}

export function startConnection(): void {
  connection = new Connection(wsUrl(), {
    onStatus: (status, info) => {
      connectionView.value = {
        status,
        failures: info.failures,
        retryAt: info.retryAt,
        everConnected: info.everConnected,
      };
    },
    onOpen: (reconnected) => {
      addLog({ dir: 'note', type: reconnected ? 'reconnected' : 'connected', text: wsUrl(), error: false });
      afterOpen(reconnected);
    },
    onClose: () => {
      addLog({ dir: 'note', type: 'disconnected', text: 'connection closed', error: true });
      dispatch({ kind: 'connection_lost', now: Date.now() });
      for (const w of waiters.splice(0)) w.reject(new Error('Connection lost'));
    },
    onText: receive,
    onTree: takeTree,
  });
  connection.start();
  setTimeout(() => {
    if (!state.value.tree) treeWaitedTooLong.value = true;
  }, 5000);
}

export function retryConnection(): void {
  connection?.retryNow();
}

function afterOpen(reconnected: boolean): void {
  send({ type: 'get_translator_status' });
  send({ type: 'get_litellm_config' });
  send({ type: 'get_manga_module_status' });
  // Jobs of the page before a reload, of other tabs, or lost with the connection.
  send({ type: 'list_jobs' });
  if (reconnected) {
    for (const path of Object.keys(state.value.epubStatus))
      send({ type: 'get_epub_translation_status', file_path: path });
    for (const f of reconnectHooks) f();
  }
  pump();
}

// What screens read again from the server after a lost connection came back.
export const reconnectHooks: Array<() => void> = [];

// --- tree intake: newest raw text only, parsed at most every 250 ms --------

let rawTree: string | null = null;
let treeTimer: ReturnType<typeof setTimeout> | null = null;
let lastTreeParse = 0;
export const TREE_INTERVAL_MS = 250;

function takeTree(raw: string): void {
  rawTree = raw;
  if (treeTimer) return;
  const wait = Math.max(0, lastTreeParse + TREE_INTERVAL_MS - Date.now());
  treeTimer = setTimeout(applyTree, wait);
}

function applyTree(): void {
  treeTimer = null;
  const raw = rawTree;
  rawTree = null;
  if (!raw) return;
  lastTreeParse = Date.now();
  const started = performance.now();
  let msg: ServerMessage;
  try {
    msg = JSON.parse(raw) as ServerMessage;
  } catch {
    addLog({ dir: 'received', type: 'file_tree', text: 'unreadable tree', error: true });
    return;
  }
  addLog({
    dir: 'received',
    type: 'file_tree',
    text: `${Math.round(raw.length / 1024)} KB`,
    error: false,
  });
  treeWaitedTooLong.value = false;
  const parsed = performance.now();
  dispatch({ kind: 'server', msg, now: Date.now() });
  // The index is built on first use; take it here so the cost shows in one place.
  void treeIndex.value;
  // Visible in the browser's performance tools (and read by the tree benchmark).
  performance.measure('pagewright:tree-parse', { start: started, end: parsed });
  performance.measure('pagewright:tree-apply', { start: parsed, end: performance.now() });
}

// --- receiving --------------------------------------------------------------

const QUIET_TYPES = new Set<string>([
  'file_translation_progress',
  'epub_translation_progress',
  'txt_folder_file_progress',
  'epub_folder_file_progress',
  'volume_page_progress',
]);
let quietCounter = 0;

function receive(raw: string): void {
  let msg: ServerMessage;
  try {
    msg = JSON.parse(raw) as ServerMessage;
  } catch {
    addLog({ dir: 'received', type: '?', text: 'unreadable message: ' + raw.slice(0, 120), error: true });
    return;
  }
  if (!msg || typeof msg !== 'object' || !KNOWN_TYPES.has((msg as { type: string }).type)) {
    const type = String((msg as { type?: unknown })?.type);
    console.warn('Pagewright: unknown message type', type);
    addLog({ dir: 'received', type, text: 'unknown message type, ignored', error: true });
    dispatch({ kind: 'unknown_message', type });
    return;
  }
  const error = isErrorReply(msg);
  // Progress streams are logged sparsely; every end and error is logged.
  if (!QUIET_TYPES.has(msg.type) || quietCounter++ % 20 === 0) {
    addLog({
      dir: 'received',
      type: msg.type,
      text: summarize(msg as unknown as { type: string } & Record<string, unknown>),
      error,
    });
  }
  const before = state.value;
  batch(() => {
    dispatch({ kind: 'server', msg, now: Date.now() });
    // Pending control requests resolve in order.
    const i = waiters.findIndex((w) => w.match(msg));
    if (i >= 0) waiters.splice(i, 1)[0].resolve(msg);
  });
  afterServerMessage(before, msg);
}

function afterServerMessage(before: State, msg: ServerMessage): void {
  if ('code' in msg && wantsRefresh(msg.code)) send({ type: 'refresh' });
  if (msg.type === 'jobs_list') attachListed();
  // The LLM-service settings may have been saved with the change.
  if (msg.type === 'state_changed') send({ type: 'get_litellm_config' });
  if (msg.type === 'file_change' && msg.event === 'created') {
    const path = msg.path;
    setTimeout(() => dispatch({ kind: 'flash_expired', path }), 2000);
  }
  if (msg.type === 'file_change' && msg.event === 'moved' && msg.dest_path) {
    const to = msg.dest_path;
    setTimeout(() => dispatch({ kind: 'flash_expired', path: to }), 2000);
  }
  // Completions and failures are announced; a finished single job lets the next one start.
  for (const id of state.value.jobOrder) {
    const a = before.jobs[id];
    const b = state.value.jobs[id];
    if (!a || a.state === b.state) continue;
    if (b.state === 'done') announce(`Finished: ${b.target}`);
    else if (b.state === 'failed' || b.state === 'refused') announce(`Failed: ${b.target}: ${b.error ?? ''}`);
    else if (b.state === 'cancelled') announce(`Cancelled: ${b.target}`);
  }
  pump();
}

// --- sending ----------------------------------------------------------------

export function send(msg: ClientMessage): boolean {
  const ok = connection?.send(msg) ?? false;
  addLog({
    dir: 'sent',
    type: msg.type,
    text: ok ? summarize(msg as unknown as { type: string } & Record<string, unknown>) : 'not sent: not connected',
    error: !ok,
  });
  return ok;
}

export const NO_ANSWER_MS = 15_000;

// A refusal the server sent in reply to an awaited request.
export class ServerError extends Error {
  readonly code?: ErrorCode;
  readonly reply?: ServerType;
  constructor(text: string, code?: ErrorCode, reply?: ServerType) {
    super(text);
    this.code = code;
    this.reply = reply;
  }
}

// What a caught failure shows: a server refusal with its code, or a local error's text.
export function failureOf(e: unknown): Failure {
  return e instanceof ServerError ? { text: e.message, code: e.code, reply: e.reply } : { text: (e as Error).message };
}

// Sends a request and waits for the reply that matches. Rejects when the
// connection drops or the request could not be sent.
export function request<T extends ServerMessage>(msg: ClientMessage, match: (m: ServerMessage) => m is T): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const waiter: Waiter = { match, resolve: resolve as (m: ServerMessage) => void, reject };
    waiters.push(waiter);
    if (!send(msg)) {
      waiters.splice(waiters.indexOf(waiter), 1);
      reject(new Error('Not connected to the server'));
    }
  });
}

// --- jobs -------------------------------------------------------------------

function uuid(): string {
  if (typeof crypto !== 'undefined' && 'randomUUID' in crypto) return crypto.randomUUID();
  return 'job-' + Math.random().toString(36).slice(2) + Date.now().toString(36);
}

export function enqueueJob(
  kind: JobKind,
  target: string,
  opts: { chunkSize?: number; manga?: MangaOptions; inline?: string; output?: OutputOptions } = {},
): string {
  const id = uuid();
  const key = jobKind(kind).keyedByPath ? target : id;
  dispatch({
    kind: 'job_add',
    job: newJob({
      id,
      kind,
      key,
      target,
      now: Date.now(),
      chunkSize: opts.chunkSize,
      manga: opts.manga,
      inline: opts.inline,
      output: opts.output,
    }),
  });
  pump();
  return id;
}

// Joins the running jobs the server listed that this tab does not follow yet.
function attachListed(): void {
  const sent: string[] = [];
  for (const j of jobsToAttach(state.value)) {
    if (send({ type: 'attach_job', kind: jobKind(j.kind).serverKind, key: j.key })) sent.push(j.id);
  }
  if (sent.length) dispatch({ kind: 'attach_sent', ids: sent });
}

// Starts queued jobs whose turn has come.
export function pump(): void {
  if (!connection?.open) return;
  for (const id of jobsToStart(state.value)) startJob(state.value.jobs[id]);
}

function startJob(job: Job): void {
  const start = jobKind(job.kind).start(job, state.value);
  if (!start || !send(start.msg)) return;
  dispatch({ kind: 'job_sent', id: job.id, now: Date.now(), resumeFrom: start.resumeFrom });
  const id = job.id;
  setTimeout(() => dispatch({ kind: 'job_stalled', id }), NO_ANSWER_MS);
}

export function cancelJob(id: string): void {
  const job = state.value.jobs[id];
  if (!job) return;
  if (job.state === 'queued') {
    dispatch({ kind: 'job_cancel', id, now: Date.now() });
    return;
  }
  if (!ACTIVE_STATES.has(job.state) || job.state === 'cancelling') return;
  send(jobKind(job.kind).cancel(job));
  dispatch({ kind: 'job_cancel', id, now: Date.now() });
}

// Runs a finished, failed or interrupted job again as a new job, with the
// options it was asked with.
export function retryJob(id: string): string | null {
  const job = state.value.jobs[id];
  if (!job) return null;
  const before = jobKind(job.kind).beforeRetry?.(job);
  if (before) send(before);
  return enqueueJob(job.kind, job.target, {
    chunkSize: job.chunkSize,
    output: job.output,
    manga: job.manga,
    inline: job.inline,
  });
}

export function activeJobFor(kind: JobKind, target: string): Job | undefined {
  const s = state.value;
  for (let i = s.jobOrder.length - 1; i >= 0; i--) {
    const j = s.jobs[s.jobOrder[i]];
    if (j.kind === kind && j.target === target) return j;
  }
  return undefined;
}

export function tabHasRunningJobs(): boolean {
  return hasRunningJobs(state.value);
}

// --- strings ------------------------------------------------------------------

let stringCounter = 0;

export function translateString(text: string, source: string, target: string): void {
  const id = `s${++stringCounter}`;
  dispatch({ kind: 'string_sent', id, text, source, target });
  if (!send({ type: 'translate', text, source_lang: source, target_lang: target, request_id: id })) {
    dispatch({ kind: 'string_failed', id, error: 'Not connected to the server' });
  }
}

// --- engines --------------------------------------------------------------------

export type EngineStep = { label: string; state: 'pending' | 'running' | 'done' | 'failed'; error?: Failure };
export const engineBusy = signal<string | null>(null); // the engine request under way
export const engineBusySince = signal<number>(0);
export const engineSteps = signal<EngineStep[]>([]);
export const engineMessage = signal<{ text: string; hint?: string; error: boolean } | null>(null);

const ACTION_OF = { load_translator: 'loaded', unload_translator: 'unloaded', set_translator: 'activated' } as const;

// Sends one engine request and waits for its own reply (a status reply to
// another request cannot stand in for it: the action must match). A refusal
// comes back with the server's reason, when it gave one.
export async function engineCommand(
  kind: 'load_translator' | 'unload_translator' | 'set_translator',
  backend: Backend,
): Promise<{ success: boolean; error?: string; code?: ErrorCode }> {
  const reply = await request(
    { type: kind, backend },
    (m): m is TranslatorStatusMsg | Extract<ServerMessage, { type: 'translator_error' }> =>
      (m.type === 'translator_status' && m.action === ACTION_OF[kind]) ||
      (m.type === 'translator_error' && m.backend === backend),
  );
  if (reply.type === 'translator_error') throw new ServerError(reply.error, reply.code, reply.type);
  return { success: reply.success, error: reply.error || undefined, code: reply.code };
}

// --- workspace files ----------------------------------------------------------

// One file operation; resolves to the server's refusal text, or null when done.
// Open views and the selection follow a rename; a deletion closes them.
export async function fileOperation(msg: Extract<ClientMessage, { type: FileOperation }>): Promise<Failure | null> {
  let reply: FileOperationResultMsg;
  try {
    reply = await request(
      msg,
      (m): m is FileOperationResultMsg =>
        m.type === 'file_operation_result' && m.operation === msg.type && m.path === msg.path,
    );
  } catch (e) {
    return { text: (e as Error).message };
  }
  if (!reply.success) {
    return { text: reply.error || 'The server refused without a reason', code: reply.code, reply: reply.type };
  }
  if (msg.type === 'rename_path') dispatch({ kind: 'path_moved', from: msg.path, to: msg.new_path, now: Date.now() });
  if (msg.type === 'delete_path') dispatch({ kind: 'path_deleted', path: msg.path });
  return null;
}

export function isActiveOrQueued(j: Job): boolean {
  return ACTIVE_STATES.has(j.state) || j.state === 'queued';
}

export function prefsChunk(): number {
  return prefs.value.chunkSize;
}

// A volume's listing, kept status and rebuild, asked of the server. Their
// refusals share one reply (volume_error with the path and no job id), so the
// requests about one volume go one after another: each reply is the answer
// to the one request waiting.
import { signal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { request, state, failureOf, reconnectHooks, dispatch } from '../store';
import { isBook } from '../paths';
import type { ClientMessage, ErrorMsg, ServerMessage, VolumeErrorMsg, VolumePagesMsg } from '../protocol';
import type { Failure } from '../hints';

type VolumeRequest = Extract<ClientMessage, { type: 'list_volume_pages' | 'get_volume_status' | 'rebuild_volume' }>;
type Answer<T extends ServerMessage['type']> = Extract<ServerMessage, { type: T }>;

const chains = new Map<string, Promise<unknown>>();

// Runs `f` once the earlier requests about this volume have been answered.
function inTurn<T>(path: string, f: () => Promise<T>): Promise<T> {
  const next = (chains.get(path) ?? Promise.resolve()).catch(() => undefined).then(f);
  chains.set(path, next);
  void next
    .catch(() => undefined)
    .then(() => {
      if (chains.get(path) === next) chains.delete(path);
    });
  return next;
}

// Sends one request about a volume; resolves to its answer or rejects with
// the refusal. A server that does not know the request says so in an
// `error` naming its type, which ends the wait too.
function ask<T extends ServerMessage['type']>(msg: VolumeRequest, answer: T): Promise<Answer<T>> {
  return inTurn(msg.path, async () => {
    const reply: ServerMessage = await request(
      msg,
      (m): m is Answer<T> | VolumeErrorMsg | ErrorMsg =>
        ((m.type === answer || (m.type === 'volume_error' && m.job_id == null)) &&
          (m as { path: string }).path === msg.path) ||
        (m.type === 'error' &&
          (m.message === `Unknown message type: ${msg.type}` ||
            m.message.startsWith(`Failed to handle '${msg.type}'`))),
    );
    if (reply.type === 'volume_error') throw refusal({ text: reply.error, code: reply.code, reply: reply.type });
    if (reply.type === 'error') throw refusal({ text: reply.message, code: reply.code, reply: reply.type });
    return reply as Answer<T>;
  });
}

function refusal(failure: Failure): Error {
  return Object.assign(new Error(failure.text), { failure });
}

function failureOfError(e: unknown): Failure {
  return (e as { failure?: Failure }).failure ?? failureOf(e);
}

// --- listing ------------------------------------------------------------------

// A refused listing, for the version of the file it was asked for.
export const volumeListErrors = signal<Record<string, { version: string; failure: Failure }>>({});
const listedVersion = new Map<string, string>();
const listing = new Map<string, string>(); // path -> version being listed

function listVolume(path: string, version: string): void {
  if (listing.get(path) === version) return;
  listing.set(path, version);
  ask({ type: 'list_volume_pages', path }, 'volume_pages')
    .then(
      () => {
        listedVersion.set(path, version);
        if (volumeListErrors.value[path]) {
          const { [path]: _gone, ...rest } = volumeListErrors.value;
          volumeListErrors.value = rest;
        }
      },
      (e) => (volumeListErrors.value = { ...volumeListErrors.value, [path]: { version, failure: failureOfError(e) } }),
    )
    .finally(() => {
      if (listing.get(path) === version) listing.delete(path);
    });
}

// The volume's pages; `version` (the file's modification time) lists it
// again once the file changed. An older listing is shown meanwhile.
export function useVolumeListing(
  path: string,
  version: string,
): { listing: VolumePagesMsg | null; failure: Failure | null } {
  const listed = state.value.volumes[path] ?? null;
  const refused = volumeListErrors.value[path];
  const current = !!listed && listedVersion.get(path) === version;
  const failed = refused?.version === version;
  useEffect(() => {
    if (!current && !failed) listVolume(path, version);
  }, [path, version, current, failed]);
  return { listing: failed ? null : listed, failure: failed ? refused.failure : null };
}

// --- status -------------------------------------------------------------------

export const volumeStatusErrors = signal<Record<string, Failure>>({});
const STATUS_GAP_MS = 1500;
const statusTimers = new Map<string, { last: number; timer: ReturnType<typeof setTimeout> | null }>();

function askStatus(path: string): void {
  ask({ type: 'get_volume_status', path }, 'volume_status').then(
    () => {
      if (volumeStatusErrors.value[path]) {
        const { [path]: _gone, ...rest } = volumeStatusErrors.value;
        volumeStatusErrors.value = rest;
      }
    },
    (e) => (volumeStatusErrors.value = { ...volumeStatusErrors.value, [path]: failureOfError(e) }),
  );
}

// Asks for the kept status (the reducer keeps the answer), at most every
// 1.5 s per volume: a running volume asks after each page.
export function refreshVolumeStatus(path: string): void {
  const t = statusTimers.get(path) ?? { last: 0, timer: null };
  statusTimers.set(path, t);
  if (t.timer) return;
  const wait = Math.max(0, t.last + STATUS_GAP_MS - Date.now());
  t.timer = setTimeout(() => {
    t.timer = null;
    t.last = Date.now();
    askStatus(path);
  }, wait);
}

// --- rebuild ------------------------------------------------------------------

// Writes the output again from the finished pages; the output's path, or the refusal.
export async function rebuildVolume(
  path: string,
  format?: 'cbz' | 'pdf' | 'folder',
): Promise<{ output: string } | { failure: Failure }> {
  try {
    const reply = await ask(
      { type: 'rebuild_volume', path, ...(format ? { output_format: format } : {}) },
      'volume_rebuilt',
    );
    return { output: reply.output_path };
  } catch (e) {
    return { failure: failureOfError(e) };
  } finally {
    refreshVolumeStatus(path);
  }
}

// --- a page shown on request -----------------------------------------------------

// A viewer tab showing a comic EPUB as pages (the book's own tab shows it as a book).
export const VOLUME_PREFIX = 'volume:';

export function volumeTab(path: string): string {
  return isBook(path) ? VOLUME_PREFIX + path : path;
}

// A page asked for from outside the volume's view (a match of a find and
// replace): the view opens it in the compare view and clears the request.
export const volumePageWanted = signal<{ path: string; index: number } | null>(null);

export function showVolumePage(path: string, index: number): void {
  volumePageWanted.value = { path, index };
  dispatch({ kind: 'open_tab', path: volumeTab(path) });
}

// After a lost connection: the kept statuses may have moved on, and listings
// that failed for want of the connection are asked for again.
reconnectHooks.push(() => {
  for (const path of Object.keys(state.value.volumeStatus)) refreshVolumeStatus(path);
  volumeListErrors.value = {};
});

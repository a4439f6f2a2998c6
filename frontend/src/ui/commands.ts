// Commands shared by panels: opening files, choosing what the action panel
// shows, and starting jobs with the checks that go before them.

import { signal } from '@preact/signals';
import { dispatch, send, state, treeIndex, enqueueJob } from '../store';
import { ancestors } from '../tree';
import { isBook } from '../paths';
import { prefs } from '../prefs';

// Built-in tabs, or the id of a tab added through sideTabExtensions.
export type SideTab = 'actions' | 'strings' | 'engines' | 'settings' | (string & {});
export const sideTab = signal<SideTab>('actions');
export const drawerOpen = signal(false);
// A page editor is open: the page takes the side pane's room.
export const editingPage = signal(false);
export const shortcutsOpen = signal(false);
export const contextMenu = signal<{ path: string; x: number; y: number } | null>(null);
// Viewer mode per open text file: side-by-side when a translation exists.
export const sideBySide = signal<Record<string, boolean>>({});

export function select(path: string): void {
  dispatch({ kind: 'select', path });
  const idx = treeIndex.value;
  if (idx) dispatch({ kind: 'expand_many', paths: ancestors(idx, path).filter((p) => p !== 'files') });
  if (isBook(path)) send({ type: 'get_epub_translation_status', file_path: path });
}

export function openFile(path: string, opts: { sideBySide?: boolean } = {}): void {
  const idx = treeIndex.value;
  const node = idx?.byPath.get(path);
  select(path);
  if (node?.type === 'directory') {
    dispatch({ kind: 'expand', path, open: true });
    return;
  }
  if (opts.sideBySide !== undefined) sideBySide.value = { ...sideBySide.value, [path]: opts.sideBySide };
  dispatch({ kind: 'open_tab', path });
}

export function showActions(path: string): void {
  select(path);
  sideTab.value = 'actions';
  drawerOpen.value = true;
  requestAnimationFrame(() => document.getElementById('action-panel-heading')?.focus());
}

// A confirmation before changing the engine or pair while this tab's text or
// book jobs run: the change applies to their next chunk.
export function confirmGlobalChange(what: string): boolean {
  const running = state.value.jobOrder.some((id) => {
    const j = state.value.jobs[id];
    return (
      (j.state === 'running' || j.state === 'requested') &&
      j.kind !== 'page' &&
      j.kind !== 'page-folder' &&
      j.kind !== 'volume'
    );
  });
  if (!running) return true;
  return window.confirm(`${what} applies to the running text and book jobs from their next chunk on. Continue?`);
}

// Jobs run with the output choices of the panels (kept in the preferences).
export function startTextFile(path: string): string {
  return enqueueJob('text', path, { chunkSize: prefs.value.chunkSize, output: { mode: prefs.value.textMode } });
}

export function startBook(path: string): string {
  return enqueueJob('book', path, { output: { format: prefs.value.bookFormat } });
}

export function startFolder(kind: 'text-folder' | 'book-folder', folder: string): string {
  const p = prefs.value;
  const output = kind === 'text-folder' ? { mode: p.textMode } : { format: p.bookFormat };
  return enqueueJob(kind, folder, { output: { ...output, skipExisting: p.skipExisting[kind] } });
}

// A viewer tab pairing a book's segments with their translations.
export const SEGMENTS_PREFIX = 'segments:';
export function openBookSegments(book: string): void {
  dispatch({ kind: 'open_tab', path: SEGMENTS_PREFIX + book });
}

// Rules for changing the workspace from the page: names for new folders and
// renames, where an upload goes, and what an upload's answer means.

import { SERVED_EXTENSIONS, dirName, extension } from './paths';
import type { TreeIndex } from './tree';

// The largest upload the server takes.
export const UPLOAD_LIMIT = 1024 * 1024 * 1024;

// Why a name cannot be used in a folder, or null when it can.
export function nameProblem(name: string, folder: string, index: TreeIndex | null, current?: string): string | null {
  if (!name.trim()) return 'Enter a name.';
  if (name !== name.trim()) return 'A name cannot start or end with a space.';
  if (name === '.' || name === '..') return 'This name is reserved.';
  if (/[/\\]/.test(name)) return 'A name cannot contain / or \\.';
  if (name.startsWith('.')) return 'Names starting with a dot are hidden in the workspace.';
  const path = `${folder}/${name}`;
  if (path !== current && index?.byPath.has(path)) return `${name} already exists in ${folder}.`;
  return null;
}

// The folder an upload goes to: the selected folder, or the folder of the selected file.
export function uploadFolderFor(selection: string | null, index: TreeIndex | null): string {
  if (!selection || !index) return 'files';
  const node = index.byPath.get(selection);
  if (!node) return 'files';
  return node.type === 'directory' ? node.path : dirName(node.path) || 'files';
}

// A reason not to send a file at all, or null.
export function uploadRefusal(name: string, size: number): string | null {
  const ext = extension(name);
  if (!ext) return 'Not uploaded: the workspace takes only files with a known type (.txt, .epub, .png, …).';
  if (!SERVED_EXTENSIONS.has(ext)) return `Not uploaded: the workspace does not take .${ext} files.`;
  if (size > UPLOAD_LIMIT) return 'Not uploaded: larger than 1 GiB, the most the workspace takes.';
  return null;
}

export type UploadOutcome = { state: 'created' | 'replaced' | 'exists' } | { state: 'failed'; error: string };

// The server's answer to a PUT: its status and plain-text reason.
export function uploadOutcome(status: number, body: string): UploadOutcome {
  const reason = body.trim();
  const withReason = (text: string) => (reason ? `${text}: ${reason}` : text);
  switch (status) {
    case 201:
      return { state: 'created' };
    case 204:
      return { state: 'replaced' };
    case 409:
      return { state: 'exists' };
    case 0:
      return { state: 'failed', error: 'The connection to the server broke off; nothing was written.' };
    case 403:
      return { state: 'failed', error: withReason('Refused') };
    case 413:
      return { state: 'failed', error: withReason('Too large (1 GiB at most)') };
    case 415:
      return { state: 'failed', error: withReason('File type not accepted') };
    case 400:
      return { state: 'failed', error: withReason('Refused') };
    default:
      return { state: 'failed', error: withReason(`HTTP ${status}`) };
  }
}

// Where a dropped or chosen file goes: its path below the drop folder
// (dropped folders keep their inner structure).
export function uploadPath(folder: string, relative: string): string {
  const parts = relative.split('/').filter((p) => p && p !== '.' && p !== '..');
  return [folder, ...parts].join('/');
}

// The files a folder holds, counted from the tree, for the delete confirmation.
export function countFiles(index: TreeIndex | null, folder: string): number {
  const node = index?.byPath.get(folder);
  if (!node || node.type !== 'directory') return 0;
  let n = 0;
  const stack = [node];
  while (stack.length) {
    const d = stack.pop()!;
    for (const c of d.children) {
      if (c.type === 'directory') stack.push(c);
      else n++;
    }
  }
  return n;
}

export function renamedPath(path: string, name: string): string {
  const folder = dirName(path);
  return folder ? `${folder}/${name}` : name;
}

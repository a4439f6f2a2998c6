// Workspace tree index: lookups by path, the visible rows for a set of
// expanded folders, filter matches and output counterparts. Built once per
// received tree; rows are computed only for expanded folders.

import type { DirNode, FileNode, TreeNode } from './protocol';
import { outputCandidates, outputsOf, extension, mayBeOutputName } from './paths';

export interface TreeIndex {
  root: DirNode;
  byPath: Map<string, TreeNode>;
  fileCount: number;
  // source path -> existing outputs; output path -> its source
  outputsBySource: Map<string, string[]>;
  sourceByOutput: Map<string, string>;
}

export function buildIndex(root: DirNode): TreeIndex {
  const byPath = new Map<string, TreeNode>();
  const files: FileNode[] = [];
  const stack: DirNode[] = [root];
  byPath.set(root.path, root);
  while (stack.length) {
    const dir = stack.pop()!;
    for (const child of dir.children) {
      // Hidden names (the server's own temporary files among them) are not shown.
      if (child.name.startsWith('.')) continue;
      byPath.set(child.path, child);
      if (child.type === 'directory') stack.push(child);
      else files.push(child);
    }
  }
  const outputsBySource = new Map<string, string[]>();
  const sourceByOutput = new Map<string, string>();
  for (const f of files) {
    const name = f.name;
    // Cheap test first: only names with one of the output suffixes can be outputs.
    if (!mayBeOutputName(name)) continue;
    for (const c of outputCandidates(f.path)) {
      const src = byPath.get(c.source);
      if (!src || src.type !== 'file') continue;
      sourceByOutput.set(f.path, c.source);
      const list = outputsBySource.get(c.source);
      if (list) list.push(f.path);
      else outputsBySource.set(c.source, [f.path]);
      break;
    }
  }
  return { root, byPath, fileCount: files.length, outputsBySource, sourceByOutput };
}

// A node's parent is its path's folder (paths are built that way by the server).
export function parentOf(index: TreeIndex, path: string): string | undefined {
  const i = path.lastIndexOf('/');
  if (i < 0) return undefined;
  const parent = path.slice(0, i);
  return index.byPath.has(parent) ? parent : undefined;
}

export interface Row {
  node: TreeNode;
  level: number; // 1 for the root's children
  setSize: number;
  posInSet: number;
  expanded: boolean;
}

// Rows shown for the expanded folders. With a filter, folders holding a match
// are opened and only matches (and their ancestors) are shown.
export function visibleRows(index: TreeIndex, expanded: ReadonlySet<string>, filter = ''): Row[] {
  const rows: Row[] = [];
  const needle = filter.trim().toLowerCase();
  const keep = needle ? matchingPaths(index, needle) : null;
  const walk = (dir: DirNode, level: number) => {
    const children = dir.children.filter((c) => (keep ? keep.has(c.path) : index.byPath.has(c.path)));
    for (let i = 0; i < children.length; i++) {
      const node = children[i];
      const open = node.type === 'directory' && (keep ? true : expanded.has(node.path));
      rows.push({ node, level, setSize: children.length, posInSet: i + 1, expanded: open });
      if (open) walk(node as DirNode, level + 1);
    }
  };
  walk(index.root, 1);
  return rows;
}

function matchingPaths(index: TreeIndex, needle: string): Set<string> {
  const keep = new Set<string>();
  for (const [path, node] of index.byPath) {
    if (node === index.root || !node.name.toLowerCase().includes(needle)) continue;
    for (let p: string | undefined = path; p && !keep.has(p); p = parentOf(index, p)) keep.add(p);
  }
  return keep;
}

export function ancestors(index: TreeIndex, path: string): string[] {
  const out: string[] = [];
  for (let p = parentOf(index, path); p; p = parentOf(index, p)) out.push(p);
  return out;
}

export function filesUnder(index: TreeIndex, folder: string, ext: string): string[] {
  const node = index.byPath.get(folder);
  if (!node || node.type !== 'directory') return [];
  const out: string[] = [];
  const stack: DirNode[] = [node];
  while (stack.length) {
    const d = stack.pop()!;
    for (const c of d.children) {
      if (c.type === 'directory') stack.push(c);
      else if (extension(c.path) === ext) out.push(c.path);
    }
  }
  return out.sort();
}

export function existingOutputs(
  index: TreeIndex,
  path: string,
): { single?: string; folder?: string; progress?: string } {
  const o = outputsOf(path);
  const has = (p: string | undefined) => (p && index.byPath.get(p)?.type === 'file' ? p : undefined);
  return {
    single: o.single.map(has).find(Boolean),
    folder: o.folder.map(has).find(Boolean),
    progress: has(o.progress),
  };
}

// Expansion, selection and open viewers follow a rename or move.
export function movePath(path: string, from: string, to: string): string {
  if (path === from) return to;
  if (path.startsWith(from + '/')) return to + path.slice(from.length);
  return path;
}

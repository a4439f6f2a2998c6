// Cost of taking in a 20,000-file workspace tree: JSON parse (what the
// browser pays per received tree) and applying it (index, output links and
// the rows of the expanded folders), median of several runs.
import { buildIndex, visibleRows } from '../src/tree';
import type { DirNode, TreeNode } from '../src/protocol';

const FOLDERS = 200;
const PER_FOLDER = 100;

function makeTree(): DirNode {
  const children: TreeNode[] = [];
  for (let d = 0; d < FOLDERS; d++) {
    const path = `files/volume ${String(d).padStart(3, '0')}`;
    const files: TreeNode[] = [];
    for (let f = 0; f < PER_FOLDER; f++) {
      // A mix of pages, texts and their outputs, as a busy workspace has.
      const stem = `${path}/chapter ${String(f).padStart(3, '0')}`;
      const name =
        f % 4 === 0
          ? `${stem}.txt`
          : f % 4 === 1
            ? `${stem}_translation.txt`
            : f % 4 === 2
              ? `${stem}.png`
              : `${stem}_translated.png`;
      files.push({
        name: name.slice(path.length + 1),
        path: name,
        type: 'file',
        size: 12345,
        modified: '2026-12-15T10:00:00.000Z',
      });
    }
    children.push({ name: path.slice(6), path, type: 'directory', children: files });
  }
  return { name: 'files', path: 'files', type: 'directory', children };
}

function median(xs: number[]): number {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

const raw = JSON.stringify({ type: 'file_tree', data: makeTree() });
const parse: number[] = [];
const apply: number[] = [];
const expanded = new Set(['files/volume 000', 'files/volume 100', 'files/volume 199']);
let rows = 0;
let files = 0;
for (let i = 0; i < 15; i++) {
  let t = performance.now();
  const msg = JSON.parse(raw) as { data: DirNode };
  parse.push(performance.now() - t);
  t = performance.now();
  const idx = buildIndex(msg.data);
  rows = visibleRows(idx, expanded).length;
  apply.push(performance.now() - t);
  files = idx.fileCount;
}
console.log(`tree of ${files} files, ${(raw.length / 1024 / 1024).toFixed(2)} MB of JSON`);
console.log(`parse: median ${median(parse).toFixed(1)} ms`);
console.log(`apply (index + output links + ${rows} visible rows): median ${median(apply).toFixed(1)} ms`);

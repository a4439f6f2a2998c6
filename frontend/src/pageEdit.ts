// The page editor's pure part: the page document as the server writes it,
// edits with undo and redo, the reading order of the blocks, the export and
// import of a page's texts, and the editor's state with the actions that
// change it.

import type { Failure } from './hints';
import type { BlockPageTarget, CleaningMode, MangaPageErrorMsg, MangaPageMessage, PageTarget } from './protocol';

export type Rgb = [number, number, number];

export interface StyleOverrides {
  font?: string;
  font_size?: number;
  text_color?: Rgb;
  stroke_color?: Rgb;
  stroke_width?: number;
}

export interface BlockStyle {
  font: string;
  font_size: number;
  text_color: Rgb;
  stroke_color: Rgb;
  stroke_width: number;
  direction: 'horizontal' | 'vertical';
}

export type BoxXyxy = [number, number, number, number];

// What a text is on its page: speech in a bubble, a narration box, or text on
// the artwork itself (sound effects, signs, notes).
export type BlockRole = 'dialogue' | 'narration' | 'outside';

export const ROLES: ReadonlyArray<{ value: BlockRole; label: string }> = [
  { value: 'dialogue', label: 'Dialogue' },
  { value: 'narration', label: 'Narration' },
  { value: 'outside', label: 'Outside the bubbles' },
];

export interface PageBlock {
  box: BoxXyxy;
  text: string;
  translation: string;
  overrides: StyleOverrides;
  style: BlockStyle | null;
  order: number; // place in the reading order, from 1; the blocks are kept sorted by it
  panel: number; // the panel it belongs to, in reading order from 0; -1: unknown
  role: BlockRole;
  ruby?: string; // furigana read beside the block (names), shown, never edited
  // Its text is cleaned with the mask a person drew (kept in the page's mask
  // file) instead of the one found; only while its box stays as it was.
  mask_edited?: boolean;
}

export interface PageDocument {
  version: 2;
  source_path: string;
  output_path: string;
  source_lang: string;
  target_lang: string;
  engine: string;
  width: number;
  height: number;
  // false: blocks outside the bubbles are left as drawn (not translated,
  // cleaned or drawn over).
  translate_outside: boolean;
  // How the text was taken off the page; absent in documents written before
  // there was a choice, which were all cleaned by filling.
  cleaning?: CleaningMode;
  // The page's mask file beside the document, once a mask has been drawn.
  mask?: string;
  blocks: PageBlock[];
}

// --- history ----------------------------------------------------------------

export interface History {
  past: PageBlock[][];
  present: PageBlock[];
  future: PageBlock[][];
  // The stream of small edits the present state came from (typing in one
  // field, dragging a colour, a held arrow key); the next edit of the same
  // stream joins its step.
  stream?: string;
}

export const HISTORY_LIMIT = 200;

export function startHistory(blocks: PageBlock[]): History {
  return { past: [], present: blocks, future: [] };
}

// A new state: its own undo step, or part of the last one when it continues
// that step's stream.
export function commit(h: History, blocks: PageBlock[], stream?: string): History {
  if (blocks === h.present) return h;
  if (stream !== undefined && stream === h.stream && h.past.length)
    return { past: h.past, present: blocks, future: [], stream };
  return { past: [...h.past, h.present].slice(-HISTORY_LIMIT), present: blocks, future: [], stream };
}

export function undo(h: History): History {
  if (!h.past.length) return h;
  return { past: h.past.slice(0, -1), present: h.past[h.past.length - 1], future: [h.present, ...h.future] };
}

export function redo(h: History): History {
  if (!h.future.length) return h;
  return { past: [...h.past, h.present], present: h.future[0], future: h.future.slice(1) };
}

// --- block edits --------------------------------------------------------------

export const MIN_BOX = 8;

// A box kept on the page with at least MIN_BOX pixels a side.
export function clampBox(b: BoxXyxy, width: number, height: number): BoxXyxy {
  let [x1, y1, x2, y2] = b.map(Math.round) as BoxXyxy;
  if (x2 < x1) [x1, x2] = [x2, x1];
  if (y2 < y1) [y1, y2] = [y2, y1];
  const w = Math.min(width, Math.max(MIN_BOX, x2 - x1));
  const h = Math.min(height, Math.max(MIN_BOX, y2 - y1));
  x1 = Math.max(0, Math.min(width - w, x1));
  y1 = Math.max(0, Math.min(height - h, y1));
  return [x1, y1, x1 + w, y1 + h];
}

export function moveBox(b: BoxXyxy, dx: number, dy: number, width: number, height: number): BoxXyxy {
  const w = b[2] - b[0];
  const h = b[3] - b[1];
  const x1 = Math.max(0, Math.min(width - w, b[0] + dx));
  const y1 = Math.max(0, Math.min(height - h, b[1] + dy));
  return [x1, y1, x1 + w, y1 + h];
}

// The top-left corner stays; the size changes by (dw, dh) down to MIN_BOX
// and up to the page's edge.
export function resizeBox(b: BoxXyxy, dw: number, dh: number, width: number, height: number): BoxXyxy {
  const w = Math.max(MIN_BOX, Math.min(width - b[0], b[2] - b[0] + dw));
  const h = Math.max(MIN_BOX, Math.min(height - b[1], b[3] - b[1] + dh));
  return [b[0], b[1], b[0] + w, b[1] + h];
}

// A block the person drew: dialogue in no known panel, read last.
export function newBlock(box: BoxXyxy, overrides: StyleOverrides = {}, order = 1): PageBlock {
  return {
    box,
    text: '',
    translation: '',
    overrides: { ...overrides },
    style: null,
    order,
    panel: -1,
    role: 'dialogue',
  };
}

export function updateBlock(blocks: PageBlock[], index: number, change: Partial<PageBlock>): PageBlock[] {
  return blocks.map((b, i) => (i === index ? { ...b, ...change } : b));
}

export function sameBox(a: BoxXyxy, b: BoxXyxy): boolean {
  return a[0] === b[0] && a[1] === b[1] && a[2] === b[2] && a[3] === b[3];
}

// The block cleaned with the mask found on the page again.
export function withoutDrawnMask(b: PageBlock): PageBlock {
  if (b.mask_edited === undefined) return b;
  const { mask_edited: _dropped, ...rest } = b;
  return rest;
}

// The blocks with the server's word on which masks were drawn. A block takes
// it only where its box is the one the server cleaned: a box moved since has
// let its drawn mask go.
export function withMaskMarks(blocks: PageBlock[], page: PageBlock[]): PageBlock[] {
  let changed = false;
  const out = blocks.map((b, i) => {
    const p = page[i];
    if (!p || !sameBox(p.box, b.box) || !!p.mask_edited === !!b.mask_edited) return b;
    changed = true;
    return p.mask_edited ? { ...b, mask_edited: true } : withoutDrawnMask(b);
  });
  return changed ? out : blocks;
}

// Overrides with the given members set, and those given as undefined removed.
export function withOverrides(o: StyleOverrides, change: StyleOverrides): StyleOverrides {
  const out: StyleOverrides = { ...o, ...change };
  for (const k of Object.keys(change) as (keyof StyleOverrides)[]) if (change[k] === undefined) delete out[k];
  return out;
}

export function rgbToHex(c: Rgb): string {
  return '#' + c.map((v) => v.toString(16).padStart(2, '0')).join('');
}

export function hexToRgb(hex: string): Rgb {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
  if (!m) return [0, 0, 0];
  return [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)];
}

// --- reading order ------------------------------------------------------------

// The blocks numbered 1..n in the order they stand; blocks whose number is
// right are kept as they are.
export function renumber(blocks: PageBlock[]): PageBlock[] {
  return blocks.some((b, i) => b.order !== i + 1)
    ? blocks.map((b, i) => (b.order === i + 1 ? b : { ...b, order: i + 1 }))
    : blocks;
}

// The blocks sorted by their order (ties keep their places) and numbered
// 1..n.
export function inReadingOrder(blocks: PageBlock[]): PageBlock[] {
  const order = (b: PageBlock) => (Number.isFinite(b.order) ? b.order : Infinity);
  return renumber(
    blocks
      .map((b, i) => [b, i] as const)
      .sort(([a, i], [b, j]) => order(a) - order(b) || i - j)
      .map(([b]) => b),
  );
}

// The block at `from` taken out and put in at `to`, all renumbered.
export function moveBlock(blocks: PageBlock[], from: number, to: number): PageBlock[] {
  if (from === to || !blocks[from] || to < 0 || to >= blocks.length) return blocks;
  const out = blocks.slice();
  const [moved] = out.splice(from, 1);
  out.splice(to, 0, moved);
  return renumber(out);
}

// Where a block dragged from `from` and dropped on the item at `over` (in its
// upper or lower half) ends up.
export function dropIndex(from: number, over: number, after: boolean): number {
  const at = after ? over + 1 : over;
  return at > from ? at - 1 : at;
}

// Where a block that stood at `index` stands after the block at `from` moved
// to `to`.
export function indexAfterMove(index: number, from: number, to: number): number {
  if (index === from) return to;
  if (from < index && index <= to) return index - 1;
  if (to <= index && index < from) return index + 1;
  return index;
}

// A block the server leaves untouched on this page.
export function leftAsDrawn(block: PageBlock, doc: Pick<PageDocument, 'translate_outside'>): boolean {
  return block.role === 'outside' && doc.translate_outside === false;
}

// What the list of blocks says about the page as a whole.
export function pageSummary(
  doc: Pick<PageDocument, 'translate_outside'>,
  blocks: PageBlock[],
): { blocks: number; untranslated: number; leftAsDrawn: number } {
  const left = blocks.filter((b) => leftAsDrawn(b, doc)).length;
  const untranslated = blocks.filter((b) => !leftAsDrawn(b, doc) && !b.translation.trim()).length;
  return { blocks: blocks.length, untranslated, leftAsDrawn: left };
}

// The translations of a page translated again, set on the blocks as they
// stand now. A block takes the translation of the returned block with its
// box, or else with its recognised text (a box moved meanwhile), the one at
// its own place first: blocks moved or removed while the server worked keep
// their texts in line, and a block drawn meanwhile keeps its own.
export function withTranslationsOf(blocks: PageBlock[], page: PageBlock[]): PageBlock[] {
  const taken = new Set<number>();
  const free = (j: number) => !!page[j] && !taken.has(j);
  const match = (i: number, same: (p: PageBlock) => boolean): number =>
    free(i) && same(page[i]) ? i : page.findIndex((p, j) => free(j) && same(p));
  const find = (b: PageBlock, i: number): number => {
    const box = b.box.join();
    const j = match(i, (p) => p.box.join() === box);
    return j >= 0 ? j : match(i, (p) => p.text === b.text);
  };
  let changed = false;
  const out = blocks.map((b, i) => {
    const j = find(b, i);
    if (j < 0) return b;
    taken.add(j);
    if (page[j].translation === b.translation) return b;
    changed = true;
    return { ...b, translation: page[j].translation };
  });
  return changed ? out : blocks;
}

// --- export and import ------------------------------------------------------

export interface TextsFile {
  version: 1;
  page: string;
  blocks: { index: number; text: string; translation: string }[];
}

export function exportJson(doc: PageDocument, blocks: PageBlock[]): string {
  const file: TextsFile = {
    version: 1,
    page: doc.source_path,
    blocks: blocks.map((b, i) => ({ index: i + 1, text: b.text, translation: b.translation })),
  };
  return JSON.stringify(file, null, 2) + '\n';
}

// One translation per line, in block order; line breaks inside a
// translation are written as "\n".
export function exportText(blocks: PageBlock[]): string {
  return blocks.map((b) => b.translation.replace(/\\/g, '\\\\').replace(/\r?\n/g, '\\n')).join('\n') + '\n';
}

function unescapeLine(line: string): string {
  return line.replace(/\\(\\|n)/g, (_, c: string) => (c === 'n' ? '\n' : '\\'));
}

// The blocks with the imported texts, or the reason the file does not fit.
export function importTexts(blocks: PageBlock[], content: string): PageBlock[] | string {
  const trimmed = content.replace(/^\uFEFF/, '');
  if (trimmed.trimStart().startsWith('{')) {
    let file: TextsFile;
    try {
      file = JSON.parse(trimmed) as TextsFile;
    } catch {
      return 'The file is not valid JSON';
    }
    if (!file || !Array.isArray(file.blocks)) return 'The JSON file has no "blocks" list';
    const out = blocks.slice();
    for (const entry of file.blocks) {
      const i = Number(entry?.index) - 1;
      if (!Number.isInteger(i) || i < 0 || i >= out.length)
        return `Block ${String(entry?.index)} is not on this page (it has ${out.length})`;
      out[i] = {
        ...out[i],
        text: typeof entry.text === 'string' ? entry.text : out[i].text,
        translation: typeof entry.translation === 'string' ? entry.translation : out[i].translation,
      };
    }
    return out;
  }
  const lines = trimmed.split(/\r?\n/);
  if (lines.length && lines[lines.length - 1] === '') lines.pop();
  if (lines.length !== blocks.length)
    return `The file has ${lines.length} lines but the page has ${blocks.length} blocks`;
  return blocks.map((b, i) => ({ ...b, translation: unescapeLine(lines[i]) }));
}

// --- the editor's state -----------------------------------------------------

export type BrushMode = 'add' | 'erase';
export interface Brush {
  mode: BrushMode;
  size: number; // diameter in page pixels
}
export const BRUSH_MIN = 1;
export const BRUSH_MAX = 80;

export const ZOOM_MAX = 16;

// A block's text mask shown over the page: its pixels live in the canvas the
// editor paints on; this says what they belong to.
export interface MaskView {
  index: number;
  box: BoxXyxy; // the block's box it was found for
  area: BoxXyxy; // where it lies on the page
  png: string; // as it came from the server (base64)
  edited: boolean; // a drawn mask, not the one found
  painted: boolean; // strokes not yet sent to the server
}

export interface PageEditState {
  doc: PageDocument | null; // null until the page document has come
  history: History;
  selected: number | null;
  image: string | null; // the last re-render, as a data URL
  error: Failure | null;
  busy: string | null; // the request under way
  status: string;
  drawing: boolean;
  pageStyle: StyleOverrides; // for new boxes and "Apply to all blocks"
  fit: 'width' | 'page';
  zoom: number; // times the fit
  showMask: boolean; // the selected block's text mask is wanted over the page
  mask: MaskView | null; // and this one is shown
  brush: Brush;
}

export type PageEditAction =
  | { kind: 'loaded'; page: PageDocument }
  | { kind: 'busy'; label: string } // a request to the server starts
  | { kind: 'idle' } // and ends, however it ended
  | { kind: 'failed'; error: Failure }
  | { kind: 'rendered'; page: PageDocument; image: string; status: string }
  | { kind: 'retranslated'; index: number; translation: string }
  | { kind: 'page_retranslated'; page: PageDocument; ms: number }
  | { kind: 'imported'; blocks: PageBlock[]; status: string }
  // `stream` names a run of small edits that undo as one step.
  | { kind: 'edit'; index: number; change: Partial<PageBlock>; stream?: string }
  | { kind: 'block_style'; index: number; overrides: StyleOverrides }
  | { kind: 'add'; box: BoxXyxy }
  | { kind: 'remove'; index: number }
  | { kind: 'move'; from: number; to: number } // in the reading order
  | { kind: 'undo' | 'redo' }
  | { kind: 'select'; index: number | null }
  | { kind: 'drawing'; on: boolean }
  | { kind: 'page_style'; overrides: StyleOverrides }
  | { kind: 'apply_page_style' }
  | { kind: 'fit'; fit: 'width' | 'page' }
  | { kind: 'zoom'; zoom: number }
  | { kind: 'cleaning'; cleaning: CleaningMode }
  | { kind: 'show_mask'; on: boolean }
  // The server's mask of the block at `index`, found for `box`.
  | { kind: 'mask_loaded'; index: number; box: BoxXyxy; area: BoxXyxy; png: string; edited: boolean }
  | { kind: 'mask_painted'; painted: boolean } // strokes on the shown mask, or all undone
  | { kind: 'mask_applied' } // the shown mask went to the server with a re-render
  | { kind: 'brush'; brush: Partial<Brush> };

export function initialPageEdit(): PageEditState {
  return {
    doc: null,
    history: startHistory([]),
    selected: null,
    image: null,
    error: null,
    busy: null,
    status: '',
    drawing: false,
    pageStyle: {},
    fit: 'page',
    zoom: 1,
    showMask: false,
    mask: null,
    brush: { mode: 'add', size: 12 },
  };
}

// How the page is cleaned; documents that do not say were filled.
export function cleaningOfDoc(doc: Pick<PageDocument, 'cleaning'> | null): CleaningMode {
  return doc?.cleaning ?? 'fill';
}

// --- the page being edited ---------------------------------------------------

// Where the editor's page is: a workspace image, or a page of a volume.
export type EditedPage = { file: string } | { volume: string; index: number };

// The page as requests name it whose `index` is the page's own...
export function pageTarget(p: EditedPage): PageTarget {
  return 'file' in p ? { file_path: p.file } : { volume: p.volume, index: p.index };
}

// ...and as those name it whose `index` is a block's.
export function blockPageTarget(p: EditedPage): BlockPageTarget {
  return 'file' in p ? { file_path: p.file } : { volume: p.volume, page_index: p.index };
}

type PageReply = Pick<MangaPageMessage, 'type' | 'file_path'> & {
  volume?: string | null;
  index?: number | null;
  page_index?: number | null;
};

// Whether an editor reply is about this page. A volume's replies carry the
// volume and the page's index (as page_index where index is a block's); a
// refusal may name only the volume.
export function isReplyAbout(p: EditedPage, m: PageReply): boolean {
  if ('file' in p) return m.file_path === p.file && m.volume == null;
  if ((m.volume ?? m.file_path) !== p.volume) return false;
  const blockIndexed = m.type === 'manga_block_retranslated' || m.type === 'manga_page_mask';
  const index = blockIndexed || m.page_index != null ? m.page_index : m.index;
  return index == null ? m.type === 'manga_page_error' : index === p.index;
}

// A refusal of the page editor's requests, with the code its hint follows.
export function pageFailure(m: MangaPageErrorMsg): Failure {
  return { text: m.error, code: m.code, reply: m.type };
}

function withBlocks(s: PageEditState, blocks: PageBlock[], stream?: string): PageEditState {
  return { ...s, history: commit(s.history, blocks, stream) };
}

const noMask = { showMask: false, mask: null } as const;

// The server's word on drawn masks holds for every step of the history: an
// undo brings back a box, and with it the mask drawn for that box.
function markHistory(h: History, page: PageBlock[]): History {
  const present = withMaskMarks(h.present, page);
  const past = h.past.map((b) => withMaskMarks(b, page));
  const future = h.future.map((b) => withMaskMarks(b, page));
  const same = (a: PageBlock[][], b: PageBlock[][]) => a.every((x, i) => x === b[i]);
  return present === h.present && same(past, h.past) && same(future, h.future) ? h : { ...h, past, present, future };
}

export function reducePageEdit(s: PageEditState, a: PageEditAction): PageEditState {
  const next = reduceEdit(s, a);
  // A shown mask belongs to its block's box: once that box is another (an
  // undo, a redo), the mask is put away.
  const m = next.mask;
  if (!m) return next;
  const b = next.history.present[m.index];
  return b && sameBox(b.box, m.box) ? next : { ...next, mask: null };
}

function reduceEdit(s: PageEditState, a: PageEditAction): PageEditState {
  const blocks = s.history.present;
  switch (a.kind) {
    // Loaded again, the page is shown as written, not as last typeset here.
    case 'loaded':
      return {
        ...s,
        ...noMask,
        doc: a.page,
        history: startHistory(inReadingOrder(a.page.blocks)),
        selected: null,
        image: null,
      };
    // A new request makes the last one's outcome old news.
    case 'busy':
      return { ...s, busy: a.label, error: null, status: '' };
    case 'idle':
      return { ...s, busy: null };
    case 'failed':
      return { ...s, error: a.error };
    case 'rendered': {
      // The edits stay; the styles are the ones the server chose.
      const history = markHistory(s.history, a.page.blocks);
      const m = s.mask;
      const cleaned = m ? a.page.blocks[m.index] : undefined;
      return {
        ...s,
        doc: a.page,
        image: a.image,
        status: a.status,
        history: {
          ...history,
          present: history.present.map((b, i) => ({ ...b, style: a.page.blocks[i]?.style ?? b.style })),
        },
        mask:
          m && cleaned && sameBox(cleaned.box, m.box) && !!cleaned.mask_edited !== m.edited
            ? { ...m, edited: !!cleaned.mask_edited }
            : m,
      };
    }
    case 'retranslated':
      return withBlocks(s, updateBlock(blocks, a.index, { translation: a.translation }));
    // The new translations are an edit like any other: undone in one step,
    // and on the page once it is rendered again.
    case 'page_retranslated': {
      const next = withTranslationsOf(blocks, a.page.blocks);
      const changed = next.filter((b, i) => b !== blocks[i]).length;
      const status =
        `Translated the page again in ${a.ms} ms: ` +
        (changed
          ? `${changed} translation${changed === 1 ? '' : 's'} changed; Re-render to set them on the page`
          : 'no translation changed');
      return { ...withBlocks(s, next), doc: a.page, status };
    }
    case 'imported':
      return { ...withBlocks(s, a.blocks), status: a.status };
    case 'edit': {
      const old = blocks[a.index];
      if (!old) return s;
      // A mask drawn for a box does not fit another one.
      const moved = !!a.change.box && !sameBox(a.change.box, old.box);
      const edited = updateBlock(blocks, a.index, a.change);
      if (!moved) return withBlocks(s, edited, a.stream);
      edited[a.index] = withoutDrawnMask(edited[a.index]);
      const next = withBlocks(s, edited, a.stream);
      const status = old.mask_edited
        ? `Block ${a.index + 1} changed its box: it will be cleaned with the mask found, not the one drawn`
        : next.status;
      const shown = s.mask?.index === a.index || (s.showMask && s.selected === a.index);
      return shown ? { ...next, ...noMask, status } : { ...next, status };
    }
    case 'block_style':
      if (!blocks[a.index]) return s;
      return withBlocks(
        s,
        updateBlock(blocks, a.index, { overrides: withOverrides(blocks[a.index].overrides, a.overrides) }),
        `style ${a.index} ${Object.keys(a.overrides).join()}`,
      );
    case 'add':
      return {
        ...withBlocks(s, [...blocks, newBlock(a.box, s.pageStyle, blocks.length + 1)]),
        selected: blocks.length,
      };
    case 'remove':
      return {
        ...withBlocks(s, renumber(blocks.filter((_, i) => i !== a.index))),
        ...noMask,
        selected: null,
      };
    case 'move': {
      const moved = moveBlock(blocks, a.from, a.to);
      if (moved === blocks) return s;
      return {
        ...withBlocks(s, moved),
        selected: s.selected === null ? null : indexAfterMove(s.selected, a.from, a.to),
        mask: s.mask && { ...s.mask, index: indexAfterMove(s.mask.index, a.from, a.to) },
        status: `Block ${a.from + 1} is now block ${a.to + 1}`,
      };
    }
    case 'undo':
      return { ...s, history: undo(s.history) };
    case 'redo':
      return { ...s, history: redo(s.history) };
    case 'select': {
      if (a.index === s.selected) return s;
      const m = s.mask;
      // The mask follows the selection; without one there is none to show.
      return {
        ...s,
        selected: a.index,
        ...(a.index === null ? noMask : { mask: null }),
        status: m?.painted ? `The strokes on block ${m.index + 1} were not applied` : s.status,
      };
    }
    case 'drawing':
      return { ...s, drawing: a.on };
    case 'page_style':
      return { ...s, pageStyle: withOverrides(s.pageStyle, a.overrides) };
    case 'apply_page_style':
      return withBlocks(
        s,
        blocks.map((b) => ({ ...b, overrides: withOverrides(b.overrides, s.pageStyle) })),
      );
    case 'fit':
      return { ...s, fit: a.fit, zoom: 1 };
    case 'zoom':
      return { ...s, zoom: Math.max(1, Math.min(ZOOM_MAX, a.zoom)) };
    case 'cleaning':
      if (!s.doc || s.doc.cleaning === a.cleaning) return s;
      // Filling paints the whole box: no mask is used.
      return { ...s, ...(a.cleaning === 'fill' ? noMask : {}), doc: { ...s.doc, cleaning: a.cleaning } };
    case 'show_mask':
      if (!a.on) return { ...s, ...noMask };
      return s.selected === null || cleaningOfDoc(s.doc) === 'fill' ? s : { ...s, showMask: true };
    case 'mask_loaded': {
      // An answer that came after the selection or the box changed is old news.
      const b = blocks[a.index];
      if (!s.showMask || s.selected !== a.index || !b || !sameBox(b.box, a.box)) return s;
      const { kind: _kind, ...view } = a;
      return { ...s, mask: { ...view, painted: false } };
    }
    case 'mask_painted':
      return s.mask && s.mask.painted !== a.painted ? { ...s, mask: { ...s.mask, painted: a.painted } } : s;
    case 'mask_applied':
      return s.mask ? { ...s, mask: { ...s.mask, painted: false } } : s;
    case 'brush': {
      const size = Math.round(Math.max(BRUSH_MIN, Math.min(BRUSH_MAX, a.brush.size ?? s.brush.size)));
      return { ...s, brush: { mode: a.brush.mode ?? s.brush.mode, size } };
    }
  }
}

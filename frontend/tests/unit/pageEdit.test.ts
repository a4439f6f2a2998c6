import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  startHistory,
  commit,
  undo,
  redo,
  clampBox,
  moveBox,
  resizeBox,
  newBlock,
  exportJson,
  exportText,
  importTexts,
  withOverrides,
  moveBlock,
  dropIndex,
  pageSummary,
  initialPageEdit,
  pageFailure,
  reducePageEdit,
  withoutDrawnMask as withoutMask,
  type PageBlock,
  type PageDocument,
  type PageEditAction,
  type PageEditState,
} from '../../src/pageEdit';
import { hintFor, GENERAL_HINT } from '../../src/hints';
import type { ErrorCode } from '../../src/protocol';

const block = (translation: string, text = 'src'): PageBlock => ({ ...newBlock([0, 0, 10, 10]), text, translation });
const doc = (blocks: PageBlock[], translate_outside = true): PageDocument => ({
  version: 2,
  source_path: 'files/p.png',
  output_path: '',
  source_lang: 'Japanese',
  target_lang: 'English',
  engine: 'google',
  width: 100,
  height: 80,
  translate_outside,
  blocks,
});

test('undo and redo walk the edits; typing in one field is one step', () => {
  const a = [block('a')];
  const b = [block('b')];
  const c = [block('c')];
  let h = commit(commit(startHistory(a), b, 'translation 0'), c, 'translation 0');
  assert.equal(h.present, c);
  h = undo(h);
  assert.equal(h.present, a);
  h = redo(h);
  assert.equal(h.present, c);
  // A new edit after an undo drops the redo branch.
  h = commit(undo(h), b);
  assert.equal(h.future.length, 0);
  assert.equal(undo(startHistory(a)).present, a);
});

test('typing joins only the step of the same field it continues', () => {
  const [a, b, c, d] = ['a', 'b', 'c', 'd'].map((t) => [block(t)]);
  // [steps as (state, stream)], the states undo walks back through
  const cases: [string, [PageBlock[], string | undefined][], PageBlock[][]][] = [
    [
      'a drawn box, then typing in it',
      [
        [b, undefined],
        [c, 'translation 1'],
        [d, 'translation 1'],
      ],
      [b, a],
    ],
    [
      'typing in one field, then in another',
      [
        [b, 'translation 0'],
        [c, 'translation 1'],
        [d, 'translation 1'],
      ],
      [b, a],
    ],
    [
      'two presses of an arrow key',
      [
        [b, 'nudge 0 1'],
        [c, 'nudge 0 1'],
        [d, 'nudge 0 2'],
      ],
      [c, a],
    ],
  ];
  for (const [name, steps, back] of cases) {
    let h = startHistory(a);
    for (const [state, stream] of steps) h = commit(h, state, stream);
    const seen: PageBlock[][] = [];
    for (let u = undo(h); u !== h; h = u, u = undo(h)) seen.push(u.present);
    assert.deepEqual(seen, back, name);
  }
  // After an undo the same field starts a new step.
  let h = commit(commit(startHistory(a), b), c, 'text 0');
  h = commit(undo(h), d, 'text 0');
  assert.equal(undo(h).present, b);
});

test('boxes stay on the page with a minimum size', () => {
  assert.deepEqual(clampBox([90, 70, 130, 95], 100, 80), [60, 55, 100, 80]);
  assert.deepEqual(clampBox([50, 50, 40, 45], 100, 80), [40, 45, 50, 53]);
  assert.deepEqual(moveBox([10, 10, 30, 20], -50, 100, 100, 80), [0, 70, 20, 80]);
  assert.deepEqual(resizeBox([10, 10, 30, 20], 100, -20, 100, 80), [10, 10, 100, 18]);
});

test('style overrides: set members, remove the ones given as undefined', () => {
  assert.deepEqual(withOverrides({ font_size: 20, stroke_width: 2 }, { font_size: undefined, text_color: [1, 2, 3] }), {
    stroke_width: 2,
    text_color: [1, 2, 3],
  });
});

test('texts export and import as JSON and as plain lines', () => {
  const blocks = [block('Hello\nthere', 'こんにちは'), block('back\\slash')];
  const json = exportJson(doc(blocks), blocks);
  const edited = json.replace('Hello\\nthere', 'Hi');
  const fromJson = importTexts(blocks, edited) as PageBlock[];
  assert.equal(fromJson[0].translation, 'Hi');
  assert.equal(fromJson[0].text, 'こんにちは');
  assert.equal(fromJson[1].translation, 'back\\slash');

  const text = exportText(blocks);
  assert.equal(text, 'Hello\\nthere\nback\\\\slash\n');
  assert.deepEqual(
    (importTexts(blocks, text) as PageBlock[]).map((b) => b.translation),
    ['Hello\nthere', 'back\\slash'],
  );
  assert.deepEqual(
    (importTexts(blocks, 'one\r\ntwo\r\n') as PageBlock[]).map((b) => b.translation),
    ['one', 'two'],
  );

  assert.equal(importTexts(blocks, 'only one line\n'), 'The file has 1 lines but the page has 2 blocks');
  assert.equal(
    importTexts(blocks, '{"blocks":[{"index":3,"translation":"x"}]}'),
    'Block 3 is not on this page (it has 2)',
  );
  assert.equal(importTexts(blocks, '{broken'), 'The file is not valid JSON');
});

const run = (actions: PageEditAction[], from: PageEditState = initialPageEdit()) =>
  actions.reduce(reducePageEdit, from);
const texts = (s: PageEditState) => s.history.present.map((b) => b.translation);

test('the editor state: a loaded page is edited, undone and redone as steps', () => {
  const page = doc([block('one'), block('two')]);
  let s = run([{ kind: 'loaded', page }]);
  assert.equal(s.doc, page);
  assert.deepEqual(texts(s), ['one', 'two']);
  assert.equal(s.history.past.length, 0, 'loading is no step to undo');

  // Keystrokes in one field make one step; each action starts from the one before.
  s = run(
    [
      { kind: 'edit', index: 1, change: { translation: 't' }, stream: 'translation 1' },
      { kind: 'edit', index: 1, change: { translation: 'tw' }, stream: 'translation 1' },
      { kind: 'edit', index: 0, change: { box: [5, 5, 20, 20] } },
    ],
    s,
  );
  assert.deepEqual(texts(s), ['one', 'tw']);
  assert.deepEqual(s.history.present[0].box, [5, 5, 20, 20]);
  s = run([{ kind: 'undo' }], s);
  assert.deepEqual(s.history.present[0].box, [0, 0, 10, 10]);
  assert.deepEqual(texts(s), ['one', 'tw']);
  s = run([{ kind: 'undo' }], s);
  assert.deepEqual(texts(s), ['one', 'two']);
  s = run([{ kind: 'redo' }, { kind: 'redo' }], s);
  assert.deepEqual(s.history.present[0].box, [5, 5, 20, 20]);

  // A new box takes the page style and the selection; removing it drops both.
  s = run(
    [
      { kind: 'page_style', overrides: { font_size: 30 } },
      { kind: 'add', box: [1, 1, 9, 9] },
    ],
    s,
  );
  assert.equal(s.selected, 2);
  assert.deepEqual(s.history.present[2].overrides, { font_size: 30 });
  s = run([{ kind: 'remove', index: 2 }], s);
  assert.equal(s.selected, null);
  assert.equal(s.history.present.length, 2);
  // A style change to a block that is gone (removed meanwhile) changes nothing.
  assert.equal(run([{ kind: 'block_style', index: 5, overrides: { font_size: 9 } }], s), s);
});

test('the editor state: a render reply keeps the edits and takes the styles the server chose', () => {
  const style = {
    font: 'f',
    font_size: 22,
    text_color: [0, 0, 0] as [number, number, number],
    stroke_color: [255, 255, 255] as [number, number, number],
    stroke_width: 1,
    direction: 'horizontal' as const,
  };
  let s = run([
    { kind: 'loaded', page: doc([block('one')]) },
    { kind: 'edit', index: 0, change: { translation: 'edited' } },
    { kind: 'busy', label: 'Re-rendering…' },
  ]);
  // The server typesets what was sent; an edit made while it worked stays.
  s = run([{ kind: 'edit', index: 0, change: { translation: 'edited again' } }], s);
  const rendered = doc([{ ...block('edited'), style }]);
  s = run(
    [{ kind: 'rendered', page: rendered, image: 'data:image/jpeg;base64,AA', status: 'Re-rendered' }, { kind: 'idle' }],
    s,
  );
  assert.deepEqual(texts(s), ['edited again']);
  assert.deepEqual(s.history.present[0].style, style);
  assert.equal(s.image, 'data:image/jpeg;base64,AA');
  assert.equal(s.busy, null);
  assert.equal(s.status, 'Re-rendered');
  // Taking the styles is no step of its own: undo goes back past the edits.
  assert.deepEqual(texts(run([{ kind: 'undo' }, { kind: 'undo' }], s)), ['one']);
});

test('the editor state: a refusal keeps its code for the hint, and the next request clears it', () => {
  const cases: Array<[code: ErrorCode | undefined, hint: RegExp | null]> = [
    ['not_loaded', /manga module/],
    ['busy', /wait for the running job/],
    ['too_large', /too large for the page pipeline/],
    [undefined, null],
  ];
  for (const [code, hint] of cases) {
    let s = run([
      { kind: 'loaded', page: doc([block('one')]) },
      { kind: 'edit', index: 0, change: { translation: 'mine' } },
      { kind: 'busy', label: 'Translating block 1…' },
      {
        kind: 'failed',
        error: pageFailure({ type: 'manga_page_error', file_path: 'files/p.png', error: 'Refused', code }),
      },
      { kind: 'idle' },
    ]);
    assert.equal(s.error?.text, 'Refused');
    const got = hintFor(s.error?.code, s.error?.reply);
    if (hint) assert.match(got, hint, String(code));
    else assert.equal(got, GENERAL_HINT);
    assert.deepEqual(texts(s), ['mine'], 'a refusal loses no edit');
    assert.equal(s.busy, null);
    s = run([{ kind: 'busy', label: 'Re-rendering…' }], s);
    assert.equal(s.error, null);
  }
});

// Blocks told apart by their translation, with a box of their own.
const placed = (names: string[]): PageBlock[] =>
  names.map((n, i) => ({ ...block(n, 'read ' + n), box: [i * 10, 0, i * 10 + 8, 8], order: i + 1 }));
const orders = (s: PageEditState) => s.history.present.map((b) => `${b.order}:${b.translation}`);

test('moving a block renumbers the reading order; a drop lands where it was let go', () => {
  const blocks = placed(['a', 'b', 'c', 'd']);
  const cases: Array<[from: number, to: number, expected: string]> = [
    [0, 2, 'b c a d'],
    [3, 0, 'd a b c'],
    [1, 2, 'a c b d'],
    [2, 1, 'a c b d'],
    [1, 1, 'a b c d'],
    // Past either end: nothing moves.
    [0, -1, 'a b c d'],
    [3, 4, 'a b c d'],
  ];
  for (const [from, to, expected] of cases) {
    const moved = moveBlock(blocks, from, to);
    assert.equal(moved.map((b) => b.translation).join(' '), expected, `${from} -> ${to}`);
    assert.deepEqual(
      moved.map((b) => b.order),
      [1, 2, 3, 4],
    );
  }
  assert.equal(moveBlock(blocks, 1, 1), blocks, 'no move, no new state');

  // Dropped on the upper or lower half of an item, from above or below it.
  const drops: Array<[from: number, over: number, after: boolean, to: number]> = [
    [0, 2, false, 1],
    [0, 2, true, 2],
    [3, 1, false, 1],
    [3, 1, true, 2],
    [1, 1, true, 1],
    [1, 2, false, 1],
    [0, 3, true, 3],
  ];
  for (const [from, over, after, to] of drops) assert.equal(dropIndex(from, over, after), to, `${from} on ${over}`);
});

test('the editor state: the reading order is edited, undone and kept numbered', () => {
  // The order as the server sent it wins over the place in the list.
  const sent = placed(['second', 'first', 'third']).map((b, i) => ({ ...b, order: [2, 1, 3][i] }));
  let s = run([{ kind: 'loaded', page: doc(sent) }]);
  assert.deepEqual(orders(s), ['1:first', '2:second', '3:third']);

  s = run(
    [
      { kind: 'select', index: 2 },
      { kind: 'move', from: 2, to: 1 }, // "Move block 3 earlier"
    ],
    s,
  );
  assert.deepEqual(orders(s), ['1:first', '2:third', '3:second']);
  assert.equal(s.selected, 1, 'the selection follows the block');
  assert.equal(s.status, 'Block 3 is now block 2');
  assert.equal(run([{ kind: 'busy', label: 'Re-rendering…' }], s).status, '', 'the next request clears it');
  s = run([{ kind: 'move', from: 0, to: 1 }], s); // "Move block 1 later"
  assert.deepEqual(orders(s), ['1:third', '2:first', '3:second']);
  assert.equal(s.selected, 0, 'the selected block made room');
  assert.equal(run([{ kind: 'move', from: 0, to: -1 }], s), s, 'the first block moves no earlier');

  s = run([{ kind: 'undo' }], s);
  assert.deepEqual(orders(s), ['1:first', '2:third', '3:second']);
  s = run([{ kind: 'undo' }], s);
  assert.deepEqual(orders(s), ['1:first', '2:second', '3:third']);
  s = run([{ kind: 'redo' }], s);
  assert.deepEqual(orders(s), ['1:first', '2:third', '3:second']);

  // A drawn block is dialogue in no known panel, read last; a removal closes the gap.
  s = run([{ kind: 'add', box: [50, 50, 70, 70] }], s);
  const drawn = s.history.present[3];
  assert.deepEqual([drawn.order, drawn.role, drawn.panel], [4, 'dialogue', -1]);
  s = run([{ kind: 'remove', index: 0 }], s);
  assert.deepEqual(
    s.history.present.map((b) => b.order),
    [1, 2, 3],
  );
});

test('the editor state: a role change is a step of its own, and what the server read stays with each block', () => {
  const read: PageBlock[] = [
    { ...block('Hello', 'こんにちは'), box: [0, 0, 20, 20], order: 1, panel: 0, role: 'dialogue', ruby: 'たろう' },
    { ...block('BANG', 'ドン'), box: [30, 0, 50, 20], order: 2, panel: 1, role: 'outside' },
  ];
  const style = {
    font: 'f',
    font_size: 22,
    text_color: [0, 0, 0] as [number, number, number],
    stroke_color: [255, 255, 255] as [number, number, number],
    stroke_width: 1,
    direction: 'horizontal' as const,
  };
  let s = run([
    { kind: 'loaded', page: doc(read, false) },
    { kind: 'edit', index: 1, change: { role: 'narration' } },
  ]);
  assert.equal(s.history.present[1].role, 'narration');
  assert.equal(s.history.past.length, 1);
  assert.equal(run([{ kind: 'undo' }], s).history.present[1].role, 'outside');

  const imported = importTexts(s.history.present, exportText(s.history.present).replace('BANG', 'BOOM'));
  assert.ok(Array.isArray(imported));
  s = run(
    [
      { kind: 'imported', blocks: imported, status: 'Imported' },
      { kind: 'edit', index: 0, change: { translation: 'Hi' }, stream: 'translation 0' },
      {
        kind: 'rendered',
        page: doc(
          s.history.present.map((b) => ({ ...b, style })),
          false,
        ),
        image: 'data:image/jpeg;base64,AA',
        status: 'Re-rendered',
      },
    ],
    s,
  );
  assert.deepEqual(
    s.history.present.map(({ translation, order, panel, role, ruby, style: st }) => ({
      translation,
      order,
      panel,
      role,
      ruby,
      typeset: st !== null,
    })),
    [
      { translation: 'Hi', order: 1, panel: 0, role: 'dialogue', ruby: 'たろう', typeset: true },
      { translation: 'BOOM', order: 2, panel: 1, role: 'narration', ruby: undefined, typeset: true },
    ],
  );
});

test('the editor state: a page translated again takes the new translations in one step', () => {
  const page = doc(placed(['one', 'two', 'three']));
  let s = run([
    { kind: 'loaded', page },
    { kind: 'busy', label: 'Translating the page again…' },
  ]);
  // While the server worked, the person moved block 3 first, drew a box and
  // nudged the box of the block now third.
  s = run(
    [
      { kind: 'move', from: 2, to: 0 },
      { kind: 'add', box: [60, 60, 80, 80] },
      { kind: 'edit', index: 3, change: { translation: 'mine' } },
      { kind: 'edit', index: 2, change: { box: [21, 1, 29, 9] } },
    ],
    s,
  );
  const reply = doc(page.blocks.map((b) => ({ ...b, translation: 'new ' + b.translation })));
  reply.engine = 'litellm';
  s = run([{ kind: 'page_retranslated', page: reply, ms: 840 }, { kind: 'idle' }], s);
  assert.deepEqual(orders(s), ['1:new three', '2:new one', '3:new two', '4:mine']);
  assert.equal(s.doc?.engine, 'litellm');
  assert.equal(
    s.status,
    'Translated the page again in 840 ms: 3 translations changed; Re-render to set them on the page',
  );
  assert.equal(s.busy, null);
  // Undone as one step, back to the edits made before.
  assert.deepEqual(orders(run([{ kind: 'undo' }], s)), ['1:three', '2:one', '3:two', '4:mine']);
  assert.deepEqual(s.history.present[2].box, [21, 1, 29, 9]);
  // The same translations again: nothing to undo, and the status says so.
  const again = run([{ kind: 'page_retranslated', page: reply, ms: 700 }], s);
  assert.equal(again.history, s.history);
  assert.equal(again.status, 'Translated the page again in 700 ms: no translation changed');
});

test('blocks left as drawn are not counted as untranslated', () => {
  const blocks: PageBlock[] = [
    { ...block('Hi'), role: 'dialogue' },
    { ...block(''), role: 'dialogue' },
    { ...block(' '), role: 'narration' },
    { ...block(''), role: 'outside' },
    { ...block('BOOM'), role: 'outside' },
  ];
  assert.deepEqual(pageSummary({ translate_outside: true }, blocks), { blocks: 5, untranslated: 3, leftAsDrawn: 0 });
  assert.deepEqual(pageSummary({ translate_outside: false }, blocks), { blocks: 5, untranslated: 2, leftAsDrawn: 2 });
});

// --- text masks ---------------------------------------------------------------

// A page cleaned by inpainting whose first block has a mask drawn by hand.
const maskedPage = (): PageDocument => {
  const blocks = placed(['a', 'b', 'c']);
  blocks[0] = { ...blocks[0], mask_edited: true };
  return { ...doc(blocks), cleaning: 'inpaint', mask: 'p_manga_translation.mask.png' };
};
const drawn = (s: PageEditState) => s.history.present.map((b) => !!b.mask_edited);
// Block `index` selected with its mask shown (found for its box as it stands).
const showing = (index: number, from = run([{ kind: 'loaded', page: maskedPage() }])): PageEditState =>
  run(
    [
      { kind: 'select', index },
      { kind: 'show_mask', on: true },
      {
        kind: 'mask_loaded',
        index,
        box: from.history.present[index].box,
        area: [0, 0, 12, 12],
        png: 'AAAA',
        edited: !!from.history.present[index].mask_edited,
      },
    ],
    from,
  );

test('a block whose box moves or is resized lets its drawn mask go; undo brings it back', () => {
  const cases: Array<[name: string, change: PageEditAction, keeps: boolean]> = [
    ['dragged', { kind: 'edit', index: 0, change: { box: [3, 2, 11, 10] } }, false],
    ['nudged by a key', { kind: 'edit', index: 0, change: { box: [1, 0, 9, 8] }, stream: 'nudge 0 1' }, false],
    ['resized', { kind: 'edit', index: 0, change: { box: [0, 0, 20, 8] } }, false],
    ['dropped where it was', { kind: 'edit', index: 0, change: { box: [0, 0, 8, 8] } }, true],
    ['its translation edited', { kind: 'edit', index: 0, change: { translation: 'x' } }, true],
    ['its role changed', { kind: 'edit', index: 0, change: { role: 'narration' } }, true],
    ['another block moved', { kind: 'edit', index: 1, change: { box: [10, 10, 18, 18] } }, true],
  ];
  for (const [name, change, keeps] of cases) {
    const before = showing(0);
    assert.ok(before.mask, name);
    const s = run([change], before);
    assert.equal(drawn(s)[0], keeps, name);
    assert.equal(s.mask !== null, keeps, `${name}: the shown mask ${keeps ? 'stays' : 'is hidden'}`);
    assert.equal(s.showMask, keeps, name);
    if (!keeps) {
      assert.match(s.status, /^Block 1 changed its box: it will be cleaned with the mask found/, name);
      assert.equal(s.history.present[0].mask_edited, undefined, `${name}: no member left to send`);
      const back = run([{ kind: 'undo' }], s);
      assert.deepEqual(drawn(back), [true, false, false], `${name}: undone`);
    }
  }
});

test('a render reply marks the drawn masks in every step whose box it cleaned', () => {
  // Blocks 1 and 3 have drawn masks; block 2 is cleaned with a new one.
  const page = maskedPage();
  page.blocks[2] = { ...page.blocks[2], mask_edited: true };
  let s = run([
    { kind: 'loaded', page },
    { kind: 'edit', index: 1, change: { translation: 'edited' } },
    { kind: 'busy', label: 'Cleaning block 2 again…' },
  ]);
  // While the server worked, block 3 was moved: the mask drawn for its old box does not fit.
  s = run([{ kind: 'edit', index: 2, change: { box: [25, 5, 33, 13] } }], s);
  const reply = maskedPage();
  reply.blocks = reply.blocks.map((b) => ({ ...b, mask_edited: true }));
  s = run([{ kind: 'rendered', page: reply, image: 'data:,', status: 'Cleaned' }], s);
  assert.deepEqual(drawn(s), [true, true, false]);
  // Each drawn mask stays with its block's box through undo and redo.
  const undone = run([{ kind: 'undo' }, { kind: 'undo' }], s);
  assert.deepEqual(drawn(undone), [true, true, true]);
  assert.deepEqual(drawn(run([{ kind: 'redo' }, { kind: 'redo' }], undone)), [true, true, false]);
  // The server's word that masks were let go holds the same way, for the boxes it was sent.
  const found = doc(s.history.present.map(withoutMask));
  const back = run([{ kind: 'rendered', page: found, image: 'data:,', status: '' }, { kind: 'undo' }], s);
  assert.deepEqual(drawn(back), [false, false, true], 'block 3 at its old box was not in the reply');
});

test('the shown mask follows its block and is put away when it no longer belongs to it', () => {
  const shown = showing(1);
  assert.equal(shown.mask?.index, 1);
  assert.equal(shown.mask?.edited, false);

  // A mask can be asked for only for a selected block, and not when the page is filled.
  assert.equal(run([{ kind: 'show_mask', on: true }], run([{ kind: 'loaded', page: maskedPage() }])).showMask, false);
  const filled = run([{ kind: 'cleaning', cleaning: 'fill' }], shown);
  assert.equal(filled.doc?.cleaning, 'fill');
  assert.equal(filled.mask, null);
  assert.equal(run([{ kind: 'show_mask', on: true }], filled).showMask, false);
  const old = run([
    { kind: 'loaded', page: { ...maskedPage(), cleaning: undefined } },
    { kind: 'select', index: 0 },
  ]);
  assert.equal(run([{ kind: 'show_mask', on: true }], old).showMask, false, 'a page that does not say is filled');

  // An answer for a block no longer selected, or for its old box, is dropped.
  const asked = run(
    [
      { kind: 'select', index: 1 },
      { kind: 'show_mask', on: true },
    ],
    showing(0, shown),
  );
  const late = (index: number, box: [number, number, number, number]): PageEditAction => ({
    kind: 'mask_loaded',
    index,
    box,
    area: [0, 0, 4, 4],
    png: 'AAAA',
    edited: false,
  });
  assert.equal(run([late(0, [0, 0, 8, 8])], asked).mask, null);
  assert.equal(run([late(1, [0, 0, 8, 8])], asked).mask, null);
  assert.equal(run([late(1, [10, 0, 18, 8])], asked).mask?.index, 1);

  // Another block selected: the mask is wanted for it; unapplied strokes are said to be lost.
  const painted = run([{ kind: 'mask_painted', painted: true }], shown);
  const other = run([{ kind: 'select', index: 2 }], painted);
  assert.equal(other.mask, null);
  assert.equal(other.showMask, true);
  assert.equal(other.status, 'The strokes on block 2 were not applied');
  assert.equal(run([{ kind: 'select', index: null }], shown).showMask, false);

  // In the reading order it keeps to its block; undoing the block's box change puts it away.
  const moved = run([{ kind: 'move', from: 1, to: 0 }], shown);
  assert.equal(moved.mask?.index, 0);
  assert.equal(moved.selected, 0);
  const boxed = run([{ kind: 'edit', index: 1, change: { box: [12, 0, 20, 8] } }], shown);
  const reshown = showing(1, boxed);
  assert.ok(reshown.mask);
  assert.equal(run([{ kind: 'undo' }], reshown).mask, null);
  assert.equal(run([{ kind: 'remove', index: 0 }], shown).mask, null);

  // Cleaning again with the drawn mask: the reply marks the mask shown as drawn.
  const reply = maskedPage();
  reply.blocks[1] = { ...reply.blocks[1], mask_edited: true };
  const cleaned = run(
    [{ kind: 'rendered', page: reply, image: 'data:,', status: '' }, { kind: 'mask_applied' }],
    painted,
  );
  assert.equal(cleaned.mask?.edited, true);
  assert.equal(cleaned.mask?.painted, false);
});

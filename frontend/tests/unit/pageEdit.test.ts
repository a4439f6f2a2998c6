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
  type PageBlock,
  type PageDocument,
} from '../../src/pageEdit';

const block = (translation: string, text = 'src'): PageBlock => ({ ...newBlock([0, 0, 10, 10]), text, translation });
const doc = (blocks: PageBlock[]): PageDocument => ({
  version: 1,
  source_path: 'files/p.png',
  output_path: '',
  source_lang: 'Japanese',
  target_lang: 'English',
  engine: 'google',
  width: 100,
  height: 80,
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

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  loadSteps,
  modelPathsIn,
  splitAt,
  stepPage,
  resultPathFor,
  sourceOfResult,
  isResultOf,
  isPageResultName,
  pageBadge,
  badgeText,
} from '../../src/manga';

test('load stepper follows the messages of the current load', () => {
  const loading = (msgs: string[]) => loadSteps({ state: 'loading', load_step: null }, msgs);
  assert.deepEqual(loading(['Loading manga translation module']), [
    'running',
    'pending',
    'pending',
    'pending',
    'pending',
    'pending',
  ]);
  assert.deepEqual(loading(['Loading manga translation module', 'Textbox detector loaded', 'Textbox cropper ready']), [
    'done',
    'done',
    'running',
    'pending',
    'pending',
    'pending',
  ]);
  // A failure marks the step that did not finish; the ones before stay done.
  assert.deepEqual(
    loadSteps({ state: 'error', load_step: 'detector' }, [
      'Loading manga translation module',
      'Manga module load failed: x',
    ]),
    ['failed', 'pending', 'pending', 'pending', 'pending', 'pending'],
  );
  assert.deepEqual(
    loadSteps({ state: 'error', load_step: 'ocr' }, [
      'Loading manga translation module',
      'Textbox detector loaded',
      'Textbox cropper ready',
      'Manga module load failed: y',
    ]),
    ['done', 'done', 'failed', 'pending', 'pending', 'pending'],
  );
  assert.ok(loadSteps({ state: 'ready', load_step: 'done' }, []).every((s) => s === 'done'));
  // Messages of an unload do not light up the steps.
  assert.ok(
    loadSteps({ state: 'unloaded', load_step: null }, ['Unloading manga module', 'Manga module unloaded']).every(
      (s) => s === 'pending',
    ),
  );
});

test('model paths in load errors are found and split out as code', () => {
  const text =
    "Manga module load failed: [model_load] ONNX model not found at '/srv/pw/models/detection/model-v8-1l.onnx'. Place model-v8-1l.onnx in the models/detection/ directory.";
  const paths = modelPathsIn(text);
  assert.deepEqual(paths, ['/srv/pw/models/detection/model-v8-1l.onnx']);
  const parts = splitAt(text, [...paths, 'models/detection/']);
  assert.equal(parts.map((p) => p.text).join(''), text);
  assert.deepEqual(
    parts.filter((p) => p.code).map((p) => p.text),
    ['/srv/pw/models/detection/model-v8-1l.onnx', 'models/detection/'],
  );
  assert.deepEqual(modelPathsIn('[engine_init] MangaOcrOrt model files are missing'), []);
  assert.deepEqual(modelPathsIn("missing 'models/ocr_model/encoder_model.onnx'"), [
    'models/ocr_model/encoder_model.onnx',
  ]);
});

test('page steps stop at both ends and ignore other keys', () => {
  const cases: Array<[number, number, string, number | null]> = [
    [0, 3, 'ArrowLeft', 0],
    [0, 3, 'PageUp', 0],
    [0, 3, 'ArrowRight', 1],
    [2, 3, 'ArrowRight', 2],
    [2, 3, 'PageDown', 2],
    [1, 3, 'Home', 0],
    [1, 3, 'End', 2],
    [1, 3, 'ArrowUp', null],
    [0, 0, 'ArrowRight', null],
  ];
  for (const [i, n, key, want] of cases) assert.equal(stepPage(i, n, key), want, `${key} from ${i} of ${n}`);
});

test('a page result is found by the run, the naming rules or the output folder', () => {
  const files = new Set([
    'files/b/1.png',
    'files/b/1_translated.png',
    'files/b/2.png',
    'files/b/out/2.png',
    'files/b/3.webp',
    'files/b/3_manga_translation.jpg',
    'files/b/3_translated.webp',
    'files/b/4.PNG',
    'files/b/4_manga_translation.jpg',
  ]);
  const exists = (p: string) => files.has(p);
  assert.equal(resultPathFor('files/b/1.png', exists), 'files/b/1_translated.png');
  assert.equal(resultPathFor('files/b/2.png', exists), undefined);
  assert.equal(resultPathFor('files/b/2.png', exists, undefined, 'files/b/out/'), 'files/b/out/2.png');
  // The single-page result wins over an earlier folder result.
  assert.equal(resultPathFor('files/b/3.webp', exists), 'files/b/3_manga_translation.jpg');
  // A reported output that is gone falls back to the rules.
  assert.equal(
    resultPathFor('files/b/1.png', exists, {
      path: 'files/b/1.png',
      state: 'done',
      progress: 6,
      output: 'files/x/1.png',
    }),
    'files/b/1_translated.png',
  );
  assert.equal(sourceOfResult('files/b/4_manga_translation.jpg', exists), 'files/b/4.PNG');
  assert.equal(sourceOfResult('files/b/1_translated.png', exists), 'files/b/1.png');
  assert.equal(sourceOfResult('files/b/9_translated.png', exists), undefined);
  const listed = new Set(['files/b/1.png', 'files/b/1_translated.png', 'files/b/x_translated.png']);
  assert.equal(isResultOf('files/b/1_translated.png', listed), true);
  assert.equal(
    isResultOf('files/b/x_translated.png', listed),
    false,
    'a page named like a result without its source stays a page',
  );
  // Folder runs go by the name alone, as the server does.
  for (const [path, result] of [
    ['files/b/x_translated.png', true],
    ['files/b/4_manga_translation.jpg', true],
    ['files/b/_translated.png', false],
    ['files/b/translated.png', false],
  ] as const) {
    assert.equal(isPageResultName(path), result, path);
  }
});

test('gallery badges read the run row', () => {
  assert.equal(badgeText(pageBadge(undefined)), '');
  assert.equal(badgeText(pageBadge({ path: 'p', state: 'queued', progress: 0 })), 'pending');
  assert.equal(badgeText(pageBadge({ path: 'p', state: 'running', progress: 3 })), 'stage 3 of 6');
  assert.equal(badgeText(pageBadge({ path: 'p', state: 'skipped', progress: 2 })), 'skipped by cancel');
});

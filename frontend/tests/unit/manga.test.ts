import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  loadSteps,
  modelPathsIn,
  splitAt,
  stepPage,
  resultPathFor,
  isResultOf,
  pageBadge,
  badgeText,
  pageOptionsFrom,
  type ModuleEvent,
  type PagePrefs,
  type StepState,
} from '../../src/manga';
import { isPageResultName, sourceOfResult } from '../../src/paths';
import type { CleaningMode, ClientMessage, MangaComponent, MangaState, ReadingDirection } from '../../src/protocol';
import { newJob, type MangaOptions } from '../../src/jobs';
import { jobKind } from '../../src/jobKinds';
import { initialState } from '../../src/reducer';

test('load stepper follows the events of the current load', () => {
  const started: ModuleEvent = { message: 'Loading manga translation module', event: 'load_started' };
  const loaded = (component: MangaComponent): ModuleEvent => ({ message: 'x', event: 'component_loaded', component });
  const failed: ModuleEvent = { message: 'Manga module load failed: x', event: 'load_failed' };
  const cases: Array<[string, MangaState, ModuleEvent[], StepState[]]> = [
    ['load begun', 'loading', [started], ['running', 'pending', 'pending', 'pending', 'pending', 'pending']],
    [
      'two components in',
      'loading',
      [started, loaded('detector'), loaded('cropper')],
      ['done', 'done', 'running', 'pending', 'pending', 'pending'],
    ],
    // The translator adapter finishes both the adapter's step and the load.
    [
      'all in',
      'loading',
      [started, ...(['detector', 'cropper', 'ocr', 'inpainter', 'translator_adapter'] as const).map(loaded)],
      ['done', 'done', 'done', 'done', 'done', 'done'],
    ],
    // A failure marks the step that did not finish; the ones before stay done.
    ['failed at once', 'error', [started, failed], ['failed', 'pending', 'pending', 'pending', 'pending', 'pending']],
    [
      'failed at the OCR',
      'error',
      [started, loaded('detector'), loaded('cropper'), failed],
      ['done', 'done', 'failed', 'pending', 'pending', 'pending'],
    ],
    ['ready', 'ready', [], ['done', 'done', 'done', 'done', 'done', 'done']],
    // Reports of an unload do not light up the steps, whatever their text.
    [
      'unload',
      'unloaded',
      [
        { message: 'Loading manga translation module', event: 'unload_started' },
        { message: 'Manga module unloaded', event: 'unloaded' },
      ],
      ['pending', 'pending', 'pending', 'pending', 'pending', 'pending'],
    ],
  ];
  for (const [name, state, events, want] of cases) {
    assert.deepEqual(loadSteps({ state, load_step: null }, events), want, name);
  }
  // Without load_started (the list was cut) the steps stay pending.
  assert.deepEqual(loadSteps({ state: 'loading', load_step: null }, [loaded('detector')]), [
    'pending',
    'pending',
    'pending',
    'pending',
    'pending',
    'pending',
  ]);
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

// The request a page or folder job sends when it starts (or is retried, which
// starts a new job with the same options).
function startMessage(kind: 'page' | 'page-folder', target: string, manga?: MangaOptions): ClientMessage | undefined {
  const job = newJob({ id: 'j1', kind, key: 'j1', target, now: 0, manga });
  return jobKind(kind).start(job, initialState())?.msg;
}

const remembered: PagePrefs = {
  mangaSource: 'ja',
  mangaTarget: 'en',
  mangaEngine: '',
  mangaPersist: true,
  mangaReadingDirection: 'auto',
  mangaTranslateOutside: true,
  mangaCleaning: 'auto',
};

// A page by path, a dropped page and a folder, started from the same choices.
const threeRequests = (p: PagePrefs) => [
  startMessage('page', 'files/p.png', pageOptionsFrom(p, false)),
  startMessage('page', 'p.png', pageOptionsFrom(p, false, { persist: false, imageBase64: 'data:x' })),
  startMessage('page-folder', 'files/vol1', pageOptionsFrom(p, false, { outputFolder: 'files/vol1/out' })),
];

test('page and folder requests carry the remembered reading order', () => {
  const cases: Array<[unknown, ReadingDirection]> = [
    ['auto', 'auto'],
    ['rtl', 'rtl'],
    ['ltr', 'ltr'],
    // A value stored by something else is never sent on to be refused.
    ['vertical', 'auto'],
    [undefined, 'auto'],
  ];
  for (const [stored, sent] of cases) {
    const p = { ...remembered, mangaReadingDirection: stored as ReadingDirection };
    assert.deepEqual(
      threeRequests(p).map((m) => m && [m.type, 'reading_direction' in m ? m.reading_direction : 'missing']),
      [
        ['translate_manga_image', sent],
        ['translate_manga_image', sent],
        ['translate_manga_folder', sent],
      ],
      `stored ${String(stored)}`,
    );
  }
});

test('page and folder requests say whether text outside the bubbles is translated', () => {
  const cases: Array<[unknown, boolean]> = [
    [true, true],
    [false, false],
    // Choices stored before the option existed, or by something else.
    [undefined, true],
    ['no', true],
  ];
  for (const [stored, sent] of cases) {
    const p = { ...remembered, mangaTranslateOutside: stored as boolean };
    assert.deepEqual(
      threeRequests(p).map((m) => m && [m.type, 'translate_outside' in m ? m.translate_outside : 'missing']),
      [
        ['translate_manga_image', sent],
        ['translate_manga_image', sent],
        ['translate_manga_folder', sent],
      ],
      `stored ${String(stored)}`,
    );
  }
});

test('page and folder requests carry the remembered way of cleaning the text', () => {
  const cases: Array<[unknown, CleaningMode]> = [
    ['auto', 'auto'],
    ['fill', 'fill'],
    ['inpaint', 'inpaint'],
    ['model', 'model'],
    // Choices stored before the option existed, or by something else.
    [undefined, 'auto'],
    ['Fill', 'auto'],
    [true, 'auto'],
  ];
  for (const [stored, sent] of cases) {
    const p = { ...remembered, mangaCleaning: stored as CleaningMode };
    assert.deepEqual(
      threeRequests(p).map((m) => m && [m.type, 'cleaning' in m ? m.cleaning : 'missing']),
      [
        ['translate_manga_image', sent],
        ['translate_manga_image', sent],
        ['translate_manga_folder', sent],
      ],
      `stored ${String(stored)}`,
    );
  }
});

test('jobs recorded without a reading order, outside text or cleaning choice ask for the defaults', () => {
  const old: MangaOptions = { source: 'ja', target: 'en', translator: '' };
  const cases: Array<[ClientMessage | undefined, string]> = [
    [startMessage('page', 'files/p.png', old), 'translate_manga_image'],
    [startMessage('page-folder', 'files/vol1', old), 'translate_manga_folder'],
    // A batch joined from another tab and run again knows none of its options.
    [startMessage('page-folder', 'files/vol1'), 'translate_manga_folder'],
  ];
  for (const [msg, type] of cases) {
    assert.equal(msg?.type, type);
    assert.equal(msg && 'reading_direction' in msg ? msg.reading_direction : 'missing', 'auto');
    assert.equal(msg && 'translate_outside' in msg ? msg.translate_outside : 'missing', true);
    assert.equal(msg && 'cleaning' in msg ? msg.cleaning : 'missing', 'auto');
  }
});

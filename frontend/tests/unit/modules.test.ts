import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  fileUrl,
  fileKind,
  viewKind,
  outputsOf,
  isEarlierOutput,
  bookOutputPath,
  textOutputPath,
  isBilingualOutput,
  outputCandidates,
  mayBeOutputName,
  isPageResultName,
  sourceOfResult,
  pageDocPath,
} from '../../src/paths';
import { splitLines, alignLines, bilingualText, translationOnlyText } from '../../src/align';
import { LANGUAGES, languageOptions, languageLabel, htmlLang } from '../../src/languages';
import { estimateRemaining, addSample, formatDuration } from '../../src/eta';
import { buildIndex, visibleRows, movePath, filesUnder, existingOutputs } from '../../src/tree';
import { isTreeText, backoffDelay } from '../../src/connection';
import type { DirNode, ErrorCode, ServerType, TreeNode } from '../../src/protocol';
import { hintFor, wantsRefresh, GENERAL_HINT } from '../../src/hints';

test('tree paths become /files/ URLs with each segment escaped', () => {
  const cases: Array<[string, string]> = [
    ['files/a b/c#1.png', '/files/a%20b/c%231.png'],
    ['files/日本/ページ.png', '/files/%E6%97%A5%E6%9C%AC/%E3%83%9A%E3%83%BC%E3%82%B8.png'],
    ['files/q?x=1&y.txt', '/files/q%3Fx%3D1%26y.txt'],
    ['files/100%.txt', '/files/100%25.txt'],
  ];
  for (const [path, url] of cases) assert.equal(fileUrl(path), url);
});

test('file kinds follow the output naming rules, and only when the source exists', () => {
  const present = new Set(['files/x.txt', 'files/b.epub', 'files/p.png', 'files/Up.TXT', 'files/vol.cbz']);
  const exists = (p: string) => present.has(p);
  const cases: Array<[string, string]> = [
    ['files/x.txt', 'text'],
    ['files/x_translation.txt', 'output'],
    ['files/x_translated.txt', 'output'],
    ['files/orphan_translation.txt', 'text'],
    ['files/b_translation.txt', 'output'],
    ['files/b_translated.txt', 'output'],
    ['files/b_translation_progress.json', 'progress'],
    ['files/orphan_translation_progress.json', 'progress'],
    ['files/p_manga_translation.jpg', 'output'],
    ['files/p_translated.png', 'output'],
    ['files/Up_translation.TXT', 'output'],
    ['files/b.epub', 'book'],
    ['files/scan.bmp', 'page'],
    ['files/notes.json', 'other'],
    ['files/archive.zip', 'archive'],
    ['files/vol.cbz', 'volume'],
    ['files/scan.PDF', 'volume'],
    ['files/vol_translated.cbz', 'output'],
    ['files/vol_translated.pdf', 'output'],
    ['files/vol_translation_progress.json', 'progress'],
    ['files/orphan_translated.cbz', 'volume'],
    ['files/notes.docx', 'unsupported'],
    ['files/_translation.txt', 'text'],
    ['files/x_bilingual.txt', 'output'],
    ['files/b_translation.epub', 'output'],
    ['files/b_translated.epub', 'output'],
    ['files/b_bilingual.epub', 'output'],
    ['files/orphan_bilingual.epub', 'book'],
  ];
  for (const [path, kind] of cases) assert.equal(fileKind(path, exists), kind, path);
  assert.deepEqual(outputsOf('files/b.epub'), {
    single: ['files/b_translation.txt', 'files/b_translation.epub', 'files/b_bilingual.epub'],
    folder: ['files/b_translated.txt', 'files/b_translated.epub', 'files/b_bilingual.epub'],
    progress: 'files/b_translation_progress.json',
  });
  assert.deepEqual(outputsOf('files/x.TXT').single, ['files/x_translation.TXT', 'files/x_bilingual.TXT']);
  for (const [path, earlier] of [
    ['files/d/a_translated.txt', true],
    ['files/d/a_bilingual.epub', true],
    ['files/d/a.txt', false],
    ['files/d/_translation.txt', false],
  ] as const) {
    assert.equal(isEarlierOutput(path), earlier, path);
  }
  assert.equal(isBilingualOutput('files/d/a_bilingual.txt'), true);
  assert.equal(isBilingualOutput('files/d/a_translation.txt'), false);
});

test('output names follow the chosen format, single job or folder run', () => {
  const books: Array<[Parameters<typeof bookOutputPath>[1], boolean, string]> = [
    ['txt', false, 'files/b_translation.txt'],
    ['txt', true, 'files/b_translated.txt'],
    ['epub', false, 'files/b_translation.epub'],
    ['epub', true, 'files/b_translated.epub'],
    ['bilingual_epub', false, 'files/b_bilingual.epub'],
    ['bilingual_epub', true, 'files/b_bilingual.epub'],
  ];
  for (const [format, folder, out] of books)
    assert.equal(bookOutputPath('files/b.epub', format, folder), out, `${format} ${folder}`);
  assert.equal(textOutputPath('files/a.TXT', 'translation', false), 'files/a_translation.TXT');
  assert.equal(textOutputPath('files/a.txt', 'translation', true), 'files/a_translated.txt');
  assert.equal(textOutputPath('files/a.txt', 'bilingual', true), 'files/a_bilingual.txt');
});

// Every name built for a source is read back to that source by the rules
// the tree, the folder runs and the gallery use, so the two sides cannot
// drift apart.
test('output names built for a source are recognised as its outputs', () => {
  const sources = ['files/d/a.txt', 'files/d/b.epub', 'files/d/p.png', 'files/d/r.webp'];
  for (const source of sources) {
    const o = outputsOf(source);
    const page = !source.endsWith('.txt') && !source.endsWith('.epub');
    for (const out of [...o.single, ...o.folder, ...(o.progress ? [o.progress] : [])]) {
      assert.ok(mayBeOutputName(out), out);
      assert.ok(
        outputCandidates(out).some((c) => c.source === source),
        `${out} is not read back to ${source}`,
      );
      if (out === o.progress) continue;
      if (page) {
        assert.ok(isPageResultName(out), out);
        assert.equal(
          sourceOfResult(out, (p) => p === source),
          source,
          out,
        );
      } else {
        assert.ok(isEarlierOutput(out), out);
      }
    }
  }
  assert.equal(pageDocPath('files/d/p_manga_translation.jpg'), 'files/d/p_manga_translation.page.json');
});

test('viewer kinds', () => {
  const cases: Array<[string, string]> = [
    ['files/a.PNG', 'image'],
    ['files/a.svg', 'image'],
    ['files/a.bmp', 'no-preview-image'],
    ['files/a.avif', 'no-preview-image'],
    ['files/a.srt', 'text'],
    ['files/a.txt', 'text'],
    ['files/b_translation_progress.json', 'progress'],
    ['files/x.json', 'raw'],
    ['files/b.epub', 'book'],
    ['files/a.pdf', 'embed'],
    ['files/a.mp3', 'media'],
    ['files/a.zip', 'unlisted'],
    ['files/Makefile', 'unlisted'],
  ];
  for (const [path, kind] of cases) assert.equal(viewKind(path), kind, path);
});

test('line splitting matches the back end: CRLF, LF or CR in originals; no extra line after a final ending', () => {
  const cases: Array<[string, boolean, string[]]> = [
    ['a\r\n\r\nb\r\n', true, ['a', '', 'b']],
    ['a\nb', true, ['a', 'b']],
    ['a\rb\r', true, ['a', 'b']],
    ['a\rb\n', false, ['a\rb']],
    ['a\r\nb', false, ['a', 'b']],
    ['', true, []],
    ['\n\n', true, ['', '']],
  ];
  for (const [text, cr, lines] of cases) assert.deepEqual(splitLines(text, cr), lines, JSON.stringify(text));
});

test('side-by-side rows pair line i with line i, blank lines included', () => {
  const rows = alignLines('Hello\r\n\r\nWorld\rEnd', 'Bonjour\n\nMonde\nFin\n');
  assert.deepEqual(
    rows.map((r) => [r.original, r.translation]),
    [
      ['Hello', 'Bonjour'],
      ['', ''],
      ['World', 'Monde'],
      ['End', 'Fin'],
    ],
  );
  const short = alignLines('a\nb\nc', 'A\n');
  assert.deepEqual(
    short.map((r) => r.translation),
    ['A', null, null],
  );
  assert.equal(bilingualText(rows), 'Hello\nBonjour\n\nWorld\nMonde\nEnd\nFin\n');
  assert.equal(translationOnlyText(rows), 'Bonjour\n\nMonde\nFin\n');
});

test('language table: 109 codes, iw hidden, auto only for sources, recent first', () => {
  assert.equal(LANGUAGES.length, 109);
  assert.equal(new Set(LANGUAGES.map(([c]) => c)).size, 109);
  const src = languageOptions('source', ['ja', 'iw', 'xx', 'ja']);
  const tgt = languageOptions('target', ['auto', 'fr']);
  assert.deepEqual(
    src.slice(0, 2).map((o) => [o.code, o.recent]),
    [
      ['ja', true],
      ['he', true],
    ],
  );
  assert.equal(src.length, 110, 'every code but iw, with Bokmål and Nynorsk');
  assert.ok(!src.some((o) => o.code === 'iw'));
  assert.ok(!tgt.some((o) => o.code === 'auto'));
  assert.equal(tgt[0].code, 'fr');
  assert.equal(languageLabel('zh-cn'), 'Chinese (Simplified) (zh-cn)');
  assert.equal(languageLabel('xx'), 'xx');
  assert.equal(htmlLang('iw'), 'he');
  assert.equal(htmlLang('auto'), undefined);
});

test('estimates appear after three samples and follow the recent rate', () => {
  let samples = addSample([], { at: 0, done: 0 });
  samples = addSample(samples, { at: 1000, done: 1 });
  assert.equal(estimateRemaining(samples, 10, 1000), null);
  samples = addSample(samples, { at: 2000, done: 2 });
  assert.equal(estimateRemaining(samples, 10, 2000), 8000);
  assert.equal(estimateRemaining(samples, 10, 3000), 7000, 'time since the last sample counts');
  assert.equal(estimateRemaining(samples, 2, 2000), 0);
  // Old samples (more than a minute back) stop weighing on the rate.
  let slow = addSample([], { at: 0, done: 0 });
  slow = addSample(slow, { at: 100_000, done: 1 });
  slow = addSample(slow, { at: 170_000, done: 2 });
  slow = addSample(slow, { at: 171_000, done: 12 });
  const r = estimateRemaining(slow, 22, 171_000)!;
  assert.ok(r < 80_000, `recent pace is used (${r})`);
  // A restart (done goes back) starts the samples over.
  assert.equal(addSample(samples, { at: 5000, done: 0 }).length, 1);
  assert.deepEqual(
    [formatDuration(4_400), formatDuration(65_000), formatDuration(3_725_000)],
    ['4 s', '1 min 05 s', '1 h 02 min'],
  );
});

function dir(path: string, children: TreeNode[]): DirNode {
  return { name: path.split('/').pop()!, path, type: 'directory', children };
}
function file(path: string): TreeNode {
  return { name: path.split('/').pop()!, path, type: 'file', size: 1, modified: '2026-12-15T10:00:00.000Z' };
}

test('tree index: rows only for expanded folders, filter, outputs by source', () => {
  const root = dir('files', [
    dir('files/books', [
      file('files/books/b.epub'),
      file('files/books/b_translation.txt'),
      file('files/books/b_translation_progress.json'),
    ]),
    dir('files/texts', [
      dir('files/texts/deep', [file('files/texts/deep/n.txt')]),
      file('files/texts/a.txt'),
      file('files/texts/a_translated.txt'),
    ]),
    file('files/top.txt'),
    file('files/.top.txt.tmp-1234'),
  ]);
  const idx = buildIndex(root);
  assert.equal(idx.fileCount, 7, 'hidden names are left out');
  assert.deepEqual(
    visibleRows(idx, new Set()).map((r) => r.node.path),
    ['files/books', 'files/texts', 'files/top.txt'],
  );
  const open = visibleRows(idx, new Set(['files/texts']));
  assert.deepEqual(
    open.map((r) => [r.node.path, r.level, r.posInSet, r.setSize]),
    [
      ['files/books', 1, 1, 3],
      ['files/texts', 1, 2, 3],
      ['files/texts/deep', 2, 1, 3],
      ['files/texts/a.txt', 2, 2, 3],
      ['files/texts/a_translated.txt', 2, 3, 3],
      ['files/top.txt', 1, 3, 3],
    ],
  );
  // A filter opens the folders holding matches and shows only matches and their ancestors.
  assert.deepEqual(
    visibleRows(idx, new Set(), 'N.TXT').map((r) => r.node.path),
    ['files/books', 'files/books/b_translation.txt', 'files/texts', 'files/texts/deep', 'files/texts/deep/n.txt'],
  );
  assert.deepEqual(
    visibleRows(idx, new Set(), 'top').map((r) => r.node.path),
    ['files/top.txt'],
  );
  assert.deepEqual(idx.outputsBySource.get('files/books/b.epub'), [
    'files/books/b_translation.txt',
    'files/books/b_translation_progress.json',
  ]);
  assert.equal(idx.sourceByOutput.get('files/texts/a_translated.txt'), 'files/texts/a.txt');
  assert.deepEqual(existingOutputs(idx, 'files/books/b.epub'), {
    single: 'files/books/b_translation.txt',
    folder: undefined,
    progress: 'files/books/b_translation_progress.json',
  });
  assert.deepEqual(filesUnder(idx, 'files/texts', 'txt'), [
    'files/texts/a.txt',
    'files/texts/a_translated.txt',
    'files/texts/deep/n.txt',
  ]);
  const bilingual = buildIndex(
    dir('files', [
      file('files/b.epub'),
      file('files/b_bilingual.epub'),
      file('files/t.txt'),
      file('files/t_bilingual.txt'),
    ]),
  );
  assert.equal(bilingual.sourceByOutput.get('files/b_bilingual.epub'), 'files/b.epub');
  assert.equal(bilingual.sourceByOutput.get('files/t_bilingual.txt'), 'files/t.txt');
  assert.deepEqual(
    [
      movePath('files/a/b', 'files/a', 'files/z'),
      movePath('files/ab', 'files/a', 'files/z'),
      movePath('files/a', 'files/a', 'files/z'),
    ],
    ['files/z/b', 'files/ab', 'files/z'],
  );
});

test('tree detection, reconnect delays and hints', () => {
  assert.ok(isTreeText('{"type":"file_tree","data":{}}'));
  assert.ok(!isTreeText('{"type":"file_change","path":"files/file_tree"}'));
  assert.deepEqual([0, 1, 2, 3, 4, 10].map(backoffDelay), [500, 1000, 2000, 4000, 5000, 5000]);
  // One code, two meanings: the reply that carried it picks the hint.
  const hints: Array<[ErrorCode | undefined, ServerType | undefined, RegExp | null]> = [
    ['engine_failed', 'translation_error', /model string, API key and API base/],
    ['engine_unsupported', 'file_translation_error', /Chinese variants or Hebrew/],
    ['not_loaded', 'translation_error', /Load the engine/],
    ['not_loaded', 'manga_translation_error', /manga module/],
    ['not_found', 'file_translation_error', /tree has been refreshed/],
    ['not_found', 'file_operation_result', /moved or deleted meanwhile/],
    ['empty_input', 'file_translation_error', /nothing to translate in this file/],
    ['empty_input', 'epub_translation_error', /no text paragraphs/],
    ['unsupported_type', undefined, /Type restrictions/],
    ['internal', 'error', null],
    [undefined, undefined, null],
  ];
  for (const [code, reply, hint] of hints) {
    const got = hintFor(code, reply);
    if (hint) assert.match(got, hint, `${code} in ${reply}`);
    else assert.equal(got, GENERAL_HINT, 'an unknown failure still gets a pointer to the details');
  }
  assert.ok(wantsRefresh('not_found') && wantsRefresh('path_outside') && !wantsRefresh('engine_failed'));
});

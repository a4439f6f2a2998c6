import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  canApply,
  defaultScript,
  describeImport,
  describeReplace,
  importReportOf,
  pageChangedSince,
  pageDocumentCount,
  previewContext,
  scriptCandidates,
  scriptPathFor,
  type ImportReport,
} from '../../src/proofread';
import { reduce, initialState, type Action } from '../../src/reducer';
import { hintFor } from '../../src/hints';
import { buildIndex } from '../../src/tree';
import type { DirNode, ServerMessage, TranslationsReplacedMsg } from '../../src/protocol';

const file = (path: string) => ({
  name: path.split('/').pop()!,
  path,
  type: 'file' as const,
  size: 1,
  modified: '2026-01-01T00:00:00.000Z',
});
const dir = (path: string, children: DirNode['children']): DirNode => ({
  name: path.split('/').pop()!,
  path,
  type: 'directory',
  children,
});

test('a script is written beside its work, named after the folder or the file without its extension', () => {
  const cases: Array<[string, 'pages' | 'book', 'txt' | 'csv' | 'json', string]> = [
    ['files/ch1', 'pages', 'txt', 'files/ch1_script.txt'],
    ['files/a.b/ch 2', 'pages', 'csv', 'files/a.b/ch 2_script.csv'],
    ['files/b/book.epub', 'book', 'json', 'files/b/book_script.json'],
    ['files/my.novel.epub', 'book', 'txt', 'files/my.novel_script.txt'],
  ];
  for (const [work, kind, format, want] of cases) assert.equal(scriptPathFor(work, kind, format), want, work);
});

test('scripts offered for an import: beside the work (and in a folder of pages), the work’s own first', () => {
  const index = buildIndex(
    dir('files', [
      dir('files/ch1', [
        file('files/ch1/1.png'),
        file('files/ch1/1_translated.png'),
        file('files/ch1/1_translated.page.json'),
        file('files/ch1/2_translated.page.json'),
        file('files/ch1/1_script.txt'),
      ]),
      dir('files/ch2', [file('files/ch2/2.png')]),
      file('files/ch1_script.csv'),
      file('files/ch1_script.txt'),
      file('files/another_script.json'),
      file('files/notes.txt'),
      file('files/ch1_script.txt.bak'),
      file('files/book.epub'),
      file('files/book_script.txt'),
    ]),
  );
  const pages = scriptCandidates(index, 'files/ch1', 'pages');
  assert.deepEqual(pages, [
    'files/ch1_script.csv',
    'files/ch1_script.txt',
    'files/another_script.json',
    'files/book_script.txt',
    'files/ch1/1_script.txt',
  ]);
  assert.deepEqual(scriptCandidates(index, 'files/book.epub', 'book').slice(0, 1), ['files/book_script.txt']);
  assert.equal(scriptCandidates(index, 'files/book.epub', 'book').includes('files/ch1/1_script.txt'), false);

  // The one just exported wins while it exists.
  assert.equal(defaultScript(pages, 'files/ch1_script.txt'), 'files/ch1_script.txt');
  assert.equal(defaultScript(pages, 'files/gone_script.txt'), 'files/ch1_script.csv');
  assert.equal(defaultScript([], undefined), '');

  // A folder is a work when page documents lie directly in it.
  assert.equal(pageDocumentCount(index, 'files/ch1'), 2);
  assert.equal(pageDocumentCount(index, 'files/ch2'), 0);
  assert.equal(pageDocumentCount(index, 'files/ch1/1.png'), 0);
});

const report = (r: Partial<ImportReport>): ImportReport => ({
  scriptPath: 'files/ch1_script.txt',
  dryRun: true,
  force: false,
  applied: 0,
  unchanged: 0,
  unknown: 0,
  conflicts: [],
  pagesRendered: 0,
  ...r,
});

test('an import report in words: what a check found and what an import did', () => {
  const conflict = { address: '2.png #1', reason: 'Changed here since the script was exported' };
  const cases: Array<[string, ImportReport, 'pages' | 'book', string, string[], boolean]> = [
    [
      'check with changes, unknown blocks and a conflict',
      report({ applied: 2, unchanged: 5, unknown: 1, conflicts: [conflict], pagesRendered: 2 }),
      'pages',
      '2 translations to change',
      [
        '5 translations unchanged.',
        '1 block of the script not found in this work: left out.',
        '1 block changed here since the export: left alone unless conflicts are overwritten.',
        '2 pages will be typeset again.',
      ],
      true,
    ],
    [
      'check of an unchanged script',
      report({ unchanged: 1 }),
      'pages',
      'Nothing to change: the script holds the translations the work has',
      ['1 translation unchanged.'],
      false,
    ],
    [
      'check with only conflicts',
      report({ unchanged: 3, conflicts: [conflict, { ...conflict, address: '3.png #2' }] }),
      'pages',
      'Nothing to change but conflicts',
      [
        '3 translations unchanged.',
        '2 blocks changed here since the export: left alone unless conflicts are overwritten.',
      ],
      false,
    ],
    [
      'check of a book',
      report({ applied: 1, unchanged: 9 }),
      'book',
      '1 translation to change',
      ['9 translations unchanged.', 'Applying writes the book’s progress and outputs again.'],
      true,
    ],
    [
      'pages applied',
      report({ dryRun: false, applied: 2, pagesRendered: 2, conflicts: [conflict] }),
      'pages',
      'Applied 2 changes',
      ['2 pages typeset again.', '1 conflict left alone.'],
      false,
    ],
    [
      'applied with force',
      report({ dryRun: false, force: true, applied: 3, pagesRendered: 1 }),
      'pages',
      'Applied 3 changes',
      ['1 page typeset again.', 'Conflicts were overwritten.'],
      false,
    ],
    [
      'book applied',
      report({ dryRun: false, applied: 1 }),
      'book',
      'Applied 1 change',
      ['The book’s progress and outputs were written again.'],
      false,
    ],
  ];
  for (const [what, r, kind, headline, lines, apply] of cases) {
    const text = describeImport(r, kind);
    assert.equal(text.headline, headline, what);
    assert.deepEqual(text.lines, lines, what);
    assert.equal(canApply(r), apply, what);
  }
  assert.equal(describeImport(cases[0][1], 'pages').tone, 'warn', 'conflicts and unknown blocks call for a look');
  assert.equal(canApply(null), false);

  // The server's reply, members missing on a partial answer read as none.
  const r = importReportOf(
    { type: 'script_imported', path: 'files/ch1', script_path: 'files/ch1_script.txt', dry_run: true, applied: 2 },
    true,
  );
  assert.deepEqual(r, report({ applied: 2, force: true }));
});

test('a find and replace report, and the context of a match cut where the server cut it', () => {
  const base: TranslationsReplacedMsg = { type: 'translations_replaced', path: 'files/ch1', dry_run: true };
  const match = { address: '1.png #1', page: '1.png', block: 1, before: 'a ', match: 'cat', after: '.' };
  const cases: Array<[TranslationsReplacedMsg, 'pages' | 'book', string, string[]]> = [
    [{ ...base, matches: 0, blocks: 0, pages: 0, preview: [] }, 'pages', 'No matches', []],
    [{ ...base, matches: 1, blocks: 1, pages: 1, preview: [match] }, 'pages', '1 match in 1 block on 1 page', []],
    [
      { ...base, matches: 250, blocks: 40, pages: 9, preview: Array(200).fill(match) },
      'pages',
      '250 matches in 40 blocks on 9 pages',
      ['The first 200 are listed.'],
    ],
    [
      { ...base, matches: 3, blocks: 2, pages: 0, preview: [match, match, match] },
      'book',
      '3 matches in 2 segments',
      [],
    ],
    [
      { ...base, dry_run: false, matches: 3, blocks: 2, pages: 2, pages_rendered: 2 },
      'pages',
      'Replaced 3 matches in 2 blocks on 2 pages',
      ['2 pages typeset again.'],
    ],
    [
      { ...base, dry_run: false, matches: 1, blocks: 1, pages: 0, pages_rendered: 0 },
      'book',
      'Replaced 1 match in 1 segment',
      ['The book’s progress and outputs were written again.'],
    ],
  ];
  for (const [msg, kind, headline, lines] of cases) {
    const text = describeReplace(msg, kind);
    assert.equal(text.headline, headline);
    assert.deepEqual(text.lines, lines, headline);
  }

  // 30 code points either side at most: an emoji counts once.
  const long = 'x'.repeat(29) + '😀';
  assert.deepEqual(previewContext({ ...match, before: long, after: long }), { before: '…' + long, after: long + '…' });
  assert.deepEqual(previewContext({ ...match, before: 'x'.repeat(28) + '😀', after: '' }), {
    before: 'x'.repeat(28) + '😀',
    after: '',
  });
});

test('the store keeps the script last exported and when a work’s translations were changed', () => {
  const at = (msg: ServerMessage, now: number): Action => ({ kind: 'server', msg, now });
  let s = [
    at({ type: 'script_exported', path: 'files/ch1', script_path: 'files/ch1_script.txt', blocks: 4 }, 1),
    at(
      { type: 'script_exported', path: 'files/ch2', error: 'No translated pages in this folder', code: 'not_found' },
      2,
    ),
    // A check changes nothing; nor does an import or replace that found nothing to change, or a refusal.
    at({ type: 'script_imported', path: 'files/ch1', dry_run: true, applied: 2, conflicts: [] }, 3),
    at({ type: 'script_imported', path: 'files/ch1', dry_run: false, applied: 0, conflicts: [] }, 4),
    at({ type: 'translations_replaced', path: 'files/ch1', dry_run: false, matches: 0 }, 5),
    at({ type: 'script_imported', path: 'files/ch1', error: 'Load the manga module first', code: 'not_loaded' }, 6),
  ].reduce(reduce, initialState());
  assert.deepEqual(s.scripts, { 'files/ch1': 'files/ch1_script.txt' });
  assert.deepEqual(s.proofreadChanges, {});
  s = [
    at({ type: 'script_imported', path: 'files/ch1', dry_run: false, applied: 2, conflicts: [], pages_rendered: 2 }, 7),
    at({ type: 'translations_replaced', path: 'files/b.epub', dry_run: false, matches: 3 }, 8),
  ].reduce(reduce, s);
  assert.deepEqual(s.proofreadChanges, { 'files/ch1': 7, 'files/b.epub': 8 });

  // A page open in the editor learns that its folder's translations changed after it loaded them.
  const changes = s.proofreadChanges;
  assert.equal(pageChangedSince(changes, 'files/ch1/1_translated.png', 'files/ch1/1.png', 6), true);
  assert.equal(pageChangedSince(changes, 'files/ch1/1_translated.png', 'files/ch1/1.png', 7), false, 'loaded since');
  assert.equal(pageChangedSince(changes, 'files/ch1/out/1.png', 'files/ch1/1.png', 0), false, 'another folder');
  assert.equal(pageChangedSince({ 'files/p.png': 9 }, 'files/p_manga_translation.jpg', 'files/p.png', 8), true);
  assert.equal(pageChangedSince(changes, '', undefined, 0), false);

  // Refusals get hints of their own.
  assert.match(hintFor('not_loaded', 'script_imported'), /Load the manga module \(Manga tab\), then apply again/);
  assert.match(hintFor('bad_request', 'script_imported'), /line named/);
  assert.match(hintFor('busy', 'translations_replaced'), /Wait for the running job/);
});

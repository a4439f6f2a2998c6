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
  volumePageOfMatch,
  type ImportReport,
  type WorkKind,
} from '../../src/proofread';
import { reduce, initialState, volumePageKey, type Action } from '../../src/reducer';
import { hintFor } from '../../src/hints';
import { buildIndex } from '../../src/tree';
import type { DirNode, ServerMessage, TranslationsReplacedMsg, VolumeStatusMsg } from '../../src/protocol';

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
  const cases: Array<[string, WorkKind, 'txt' | 'csv' | 'json', string]> = [
    ['files/ch1', 'pages', 'txt', 'files/ch1_script.txt'],
    ['files/a.b/ch 2', 'pages', 'csv', 'files/a.b/ch 2_script.csv'],
    ['files/b/book.epub', 'book', 'json', 'files/b/book_script.json'],
    ['files/my.novel.epub', 'book', 'txt', 'files/my.novel_script.txt'],
    ['files/vol.cbz', 'volume', 'txt', 'files/vol_script.txt'],
    ['files/a.b/Vol. 2.v1.pdf', 'volume', 'csv', 'files/a.b/Vol. 2.v1_script.csv'],
    ['files/comic.epub', 'volume', 'json', 'files/comic_script.json'],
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
      file('files/vol.cbz'),
      file('files/vol_translated.cbz'),
      file('files/vol_script.json'),
    ]),
  );
  const pages = scriptCandidates(index, 'files/ch1', 'pages');
  assert.deepEqual(pages, [
    'files/ch1_script.csv',
    'files/ch1_script.txt',
    'files/another_script.json',
    'files/book_script.txt',
    'files/ch1/1_script.txt',
    'files/vol_script.json',
  ]);
  assert.deepEqual(scriptCandidates(index, 'files/book.epub', 'book').slice(0, 1), ['files/book_script.txt']);
  assert.equal(scriptCandidates(index, 'files/book.epub', 'book').includes('files/ch1/1_script.txt'), false);
  // A volume's own beside it first; nothing from folders below (its finished pages are hidden).
  const volume = scriptCandidates(index, 'files/vol.cbz', 'volume');
  assert.equal(volume[0], 'files/vol_script.json');
  assert.equal(volume.length, 5);
  assert.equal(volume.includes('files/ch1/1_script.txt'), false);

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
  const cases: Array<[string, ImportReport, WorkKind, string, string[], boolean]> = [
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
      'check of a volume',
      report({ applied: 1, unchanged: 4, unknown: 2, pagesRendered: 1 }),
      'volume',
      '1 translation to change',
      [
        '4 translations unchanged.',
        '2 blocks of the script not found in this work: left out.',
        '1 page will be typeset again, and the volume’s outputs written again.',
      ],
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
      'volume applied',
      report({ dryRun: false, applied: 2, pagesRendered: 2 }),
      'volume',
      'Applied 2 changes',
      ['2 pages typeset again, and the volume’s outputs written again.'],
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
  const cases: Array<[TranslationsReplacedMsg, WorkKind, string, string[]]> = [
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
      { ...base, matches: 2, blocks: 2, pages: 1, preview: [match, match] },
      'volume',
      '2 matches in 2 blocks on 1 page',
      [],
    ],
    [
      { ...base, dry_run: false, matches: 4, blocks: 3, pages: 2, pages_rendered: 2 },
      'volume',
      'Replaced 4 matches in 3 blocks on 2 pages',
      ['2 pages typeset again, and the volume’s outputs written again.'],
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

  // A volume's match names its page by the entry's name in the volume.
  const listing = [
    { index: 0, name: 'Chapter 1/1.png', width: 10, height: 10 },
    { index: 1, name: 'Chapter 1/10.png', width: 10, height: 10 },
  ];
  assert.equal(volumePageOfMatch(listing, { ...match, page: 'Chapter 1/10.png' }), 1);
  assert.equal(volumePageOfMatch(listing, { ...match, page: '10.png' }), undefined);
  assert.equal(volumePageOfMatch(undefined, { ...match, page: 'Chapter 1/1.png' }), undefined, 'not listed yet');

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
  // A volume's page is named by its volume.
  const volumeChanged = { 'files/vol.cbz': 9 };
  assert.equal(pageChangedSince(volumeChanged, 'files/.vol_pages/1.png', 'files/vol.cbz', 8), true);
  assert.equal(pageChangedSince(volumeChanged, 'files/.vol_pages/1.png', 'files/other.cbz', 8), false);

  // A volume changed by an import or a replace: its finished pages are shown
  // anew (the reply does not say which were typeset), and the outputs it
  // had were written again with the edits made since.
  const status: VolumeStatusMsg = {
    type: 'volume_status',
    path: 'files/vol.cbz',
    completed: 2,
    total: 3,
    output_exists: true,
    output_path: 'files/vol_translated.cbz',
    outputs: ['files/vol_translated.cbz'],
    pages: [
      { index: 0, status: 'translated', image: 'files/.vol/0.jpg' },
      { index: 1, status: 'unchanged', image: null },
      { index: 2, status: 'translated', image: 'files/.vol/2.jpg' },
    ],
  };
  let v = [
    at(status, 1),
    at({ type: 'manga_page_rendered', volume: 'files/vol.cbz', index: 2 } as ServerMessage, 2),
    at({ type: 'script_imported', path: 'files/vol.cbz', dry_run: true, applied: 1, pages_rendered: 1 }, 3),
  ].reduce(reduce, initialState());
  const version = (i: number) => v.volumePageVersions[volumePageKey('files/vol.cbz', i)] ?? 0;
  assert.deepEqual([version(0), version(1), version(2)], [0, 0, 1], 'a check shows nothing anew');
  assert.equal(v.editedVolumes['files/vol.cbz'], true);
  v = reduce(
    v,
    at({ type: 'script_imported', path: 'files/vol.cbz', dry_run: false, applied: 1, pages_rendered: 1 }, 4),
  );
  assert.deepEqual([version(0), version(1), version(2)], [1, 0, 2]);
  assert.equal(v.editedVolumes['files/vol.cbz'], undefined, 'the output was written again');
  assert.equal(v.proofreadChanges['files/vol.cbz'], 4);
  // Without an output, the edits still wait for one.
  v = [
    at({ ...status, outputs: [], output_exists: false }, 5),
    at({ type: 'manga_page_rendered', volume: 'files/vol.cbz', index: 0 } as ServerMessage, 6),
    at({ type: 'translations_replaced', path: 'files/vol.cbz', dry_run: false, matches: 2, pages_rendered: 2 }, 7),
  ].reduce(reduce, v);
  assert.deepEqual([version(0), version(1), version(2)], [3, 0, 3]);
  assert.equal(v.editedVolumes['files/vol.cbz'], true);

  // Refusals get hints of their own.
  assert.match(hintFor('not_loaded', 'script_imported'), /Load the manga module \(Manga tab\), then apply again/);
  assert.match(hintFor('bad_request', 'script_imported'), /line named/);
  assert.match(hintFor('busy', 'translations_replaced'), /Wait for the running job/);
});

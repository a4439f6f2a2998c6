import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseGlossaryTsv, mergeRows, rowsToSave, glossaryFolderFor, formatBytes } from '../../src/glossary';

test('TSV import follows the back end file rules', () => {
  const rows = parseGlossaryTsv(
    '\uFEFF# names\r\nアリス\tAlice\theroine\r\n\nTokyo\tTōkyō\nonly one\n\tno source\n x \t y \n',
  );
  assert.deepEqual(rows, [
    { source: 'アリス', target: 'Alice', note: 'heroine' },
    { source: 'Tokyo', target: 'Tōkyō', note: '' },
    { source: 'x', target: 'y', note: '' },
  ]);
});

test('imported terms replace the same term in place and append new ones', () => {
  const current = [
    { source: 'Ann', target: 'Anne', note: '' },
    { source: 'Bob', target: 'Bob', note: 'keep' },
  ];
  assert.deepEqual(
    mergeRows(current, [
      { source: 'Ann', target: 'Ana', note: 'es' },
      { source: 'Cid', target: 'Sid', note: '' },
    ]),
    [
      { source: 'Ann', target: 'Ana', note: 'es' },
      { source: 'Bob', target: 'Bob', note: 'keep' },
      { source: 'Cid', target: 'Sid', note: '' },
    ],
  );
});

test('saving drops empty rows and refuses half rows and repeats', () => {
  const cases: Array<[rows: Array<[string, string, string]>, saved: number, problem: RegExp | null]> = [
    [
      [
        ['Ann', 'Anne', ''],
        ['', '', ''],
        [' Bob ', ' Robert ', ' n '],
      ],
      2,
      null,
    ],
    [[['Ann', '', '']], 0, /Row 1 needs both/],
    [[['', '', 'a note']], 0, /Row 1 needs both/],
    [
      [
        ['Ann', 'Anne', ''],
        ['Ann ', 'Ana', ''],
      ],
      0,
      /Row 2 repeats the term “Ann”/,
    ],
    [[], 0, null],
  ];
  for (const [rows, saved, problem] of cases) {
    const result = rowsToSave(rows.map(([source, target, note]) => ({ source, target, note })));
    assert.equal(result.entries.length, saved, JSON.stringify(rows));
    if (problem) assert.match(result.problem ?? '', problem);
    else assert.equal(result.problem, null);
  }
  assert.deepEqual(rowsToSave([{ source: ' Bob ', target: ' Robert ', note: ' n ' }]).entries, [
    { source: 'Bob', target: 'Robert', note: 'n' },
  ]);
});

test('the glossary folder of a selection', () => {
  assert.equal(glossaryFolderFor(null, false), 'files');
  assert.equal(glossaryFolderFor('files/books', true), 'files/books');
  assert.equal(glossaryFolderFor('files/books/a.epub', false), 'files/books');
  assert.equal(glossaryFolderFor('files/a.txt', false), 'files');
  assert.equal(formatBytes(512), '512 B');
  assert.equal(formatBytes(2048), '2.0 KB');
  assert.equal(formatBytes(3 * 1024 * 1024), '3.0 MB');
});

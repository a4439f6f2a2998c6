import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  nameProblem,
  uploadFolderFor,
  uploadRefusal,
  uploadOutcome,
  uploadPath,
  countFiles,
  UPLOAD_LIMIT,
} from '../../src/fileops';
import { buildIndex } from '../../src/tree';
import type { DirNode } from '../../src/protocol';

const file = (path: string) => ({
  name: path.split('/').pop()!,
  path,
  type: 'file' as const,
  size: 1,
  modified: '2026-01-01T00:00:00.000Z',
});
const ROOT: DirNode = {
  name: 'files',
  path: 'files',
  type: 'directory',
  children: [
    {
      name: 'books',
      path: 'files/books',
      type: 'directory',
      children: [
        file('files/books/a.epub'),
        { name: 'old', path: 'files/books/old', type: 'directory', children: [file('files/books/old/b.epub')] },
      ],
    },
    file('files/top.txt'),
  ],
};
const index = buildIndex(ROOT);

test('names for new folders and renames', () => {
  const cases: Array<[name: string, current: string | undefined, problem: RegExp | null]> = [
    ['new', undefined, null],
    ['', undefined, /Enter a name/],
    ['  ', undefined, /Enter a name/],
    [' padded', undefined, /space/],
    ['a/b', undefined, /cannot contain/],
    ['a\\b', undefined, /cannot contain/],
    ['..', undefined, /reserved/],
    ['.hidden', undefined, /hidden/],
    ['old', undefined, /old already exists in files\/books/],
    ['a.epub', 'files/books/a.epub', null],
    ['A.epub', 'files/books/a.epub', null],
  ];
  for (const [name, current, want] of cases) {
    const got = nameProblem(name, 'files/books', index, current);
    if (want === null) assert.equal(got, null, name);
    else assert.match(got ?? '', want, name);
  }
});

test('uploads go into the selected folder, or beside the selected file', () => {
  const cases: Array<[string | null, string]> = [
    [null, 'files'],
    ['files', 'files'],
    ['files/books/old', 'files/books/old'],
    ['files/books/a.epub', 'files/books'],
    ['files/top.txt', 'files'],
    ['files/gone.txt', 'files'],
  ];
  for (const [sel, want] of cases) assert.equal(uploadFolderFor(sel, index), want, String(sel));
  assert.equal(uploadPath('files/books', 'pages/01.png'), 'files/books/pages/01.png');
  assert.equal(uploadPath('files', '../x.txt'), 'files/x.txt', 'a relative name never climbs out');
  assert.equal(countFiles(index, 'files/books'), 2);
  assert.equal(countFiles(index, 'files/top.txt'), 0);
});

test('files the workspace would refuse are not sent', () => {
  assert.equal(uploadRefusal('page.PNG', 10), null);
  assert.equal(uploadRefusal('book.epub', UPLOAD_LIMIT), null);
  assert.match(uploadRefusal('scan.bmp', 10)!, /does not take \.bmp/);
  assert.match(uploadRefusal('Makefile', 10)!, /known type/);
  assert.match(uploadRefusal('huge.mp4', UPLOAD_LIMIT + 1)!, /1 GiB/);
});

test('what the server’s answer to an upload means', () => {
  const cases: Array<[number, string, ReturnType<typeof uploadOutcome>]> = [
    [201, '', { state: 'created' }],
    [204, '', { state: 'replaced' }],
    [409, 'File exists', { state: 'exists' }],
    [413, 'Body larger than 1 GiB\n', { state: 'failed', error: 'Too large (1 GiB at most): Body larger than 1 GiB' }],
    [415, 'Unsupported type .exe', { state: 'failed', error: 'File type not accepted: Unsupported type .exe' }],
    [403, 'Outside the workspace', { state: 'failed', error: 'Refused: Outside the workspace' }],
    [400, '', { state: 'failed', error: 'Refused' }],
    [500, 'boom', { state: 'failed', error: 'HTTP 500: boom' }],
  ];
  for (const [status, body, want] of cases) assert.deepEqual(uploadOutcome(status, body), want, String(status));
  assert.match((uploadOutcome(0, '') as { error: string }).error, /nothing was written/);
});

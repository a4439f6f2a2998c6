import { makeBmp, makeEpub, makePng } from './zip';
import type { Fixtures } from './harness';

export const HELLO = 'Hello\r\n\r\nWorld ünïcödé — 日本語\r\nLast line\r\n';

export function standardFixtures(): Fixtures {
  return {
    'texts/hello.txt': HELLO,
    'texts/second.txt': 'One\nTwo\nThree\n',
    'texts/empty.txt': '',
    'texts/live.txt': 'first version\n',
    'books/novel.epub': makeEpub('Novel', [
      'Chapter one',
      'It was a dark night.',
      'The rain fell.',
      'The end came.',
      'Epilogue',
    ]),
    'pages/p01.png': makePng(64, 48, [200, 40, 40]),
    'pages/scan.bmp': makeBmp(8, 8),
    'notes/readme.json': '{"a": 1}',
  };
}

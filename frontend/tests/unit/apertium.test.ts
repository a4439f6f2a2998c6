import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hasPair, nameList, pairAdvice, pairEntries, parsePairs, sourcesOf, targetsFrom } from '../../src/apertium';
import { languageOptions } from '../../src/languages';
import { hintFor } from '../../src/hints';

// What Debian's packages of a typical machine give.
const INSTALLED = parsePairs([
  'ca-en',
  'ca-es',
  'en-ca',
  'en-es',
  'es-ca',
  'es-en',
  'es-fr',
  'es-it',
  'es-pt',
  'fr-es',
  'it-es',
  'nb-nn',
  'nn-nb',
  'pt-es',
  'ru-uk',
  'uk-ru',
]);

test('pair names split at their dash; names that are no pair are left out', () => {
  assert.deepEqual(parsePairs(['en-es', 'ast-es', 'nodash', '-es', 'en-', '']), [
    { source: 'en', target: 'es' },
    { source: 'ast', target: 'es' },
  ]);
});

test('which pairs Apertium serves, with our one code for what it splits', () => {
  const pairs = parsePairs(['en-es', 'nb-nn', 'nn-nb', 'sh-mk', 'eo-en']);
  const cases: Array<[string, string, boolean]> = [
    ['en', 'es', true],
    ['es', 'en', false], // one way only
    ['EN', 'es', true],
    ['no', 'nn', true], // Norwegian is Bokmål
    ['nb', 'nn', true],
    ['nn', 'no', true],
    ['sr', 'mk', true], // Serbian, Croatian and Bosnian are Serbo-Croatian
    ['hr', 'mk', true],
    ['sl', 'mk', false],
    ['auto', 'en', false],
    ['en', 'en', false],
  ];
  for (const [source, target, want] of cases) assert.equal(hasPair(pairs, source, target), want, `${source}-${target}`);
  const offered = languageOptions('source', [], ['eo', 'sh', 'mk']).map((o) => o.code);
  assert.deepEqual([...targetsFrom(pairs, 'no', offered)].sort(), ['nn']);
  assert.deepEqual([...targetsFrom(pairs, 'nn', offered)].sort(), ['nb', 'no'], 'both of our codes for Bokmål');
  assert.equal(targetsFrom(pairs, 'auto', offered).size, 0, 'Apertium cannot detect the source');
  assert.deepEqual([...sourcesOf(pairs, offered)].sort(), ['bs', 'en', 'eo', 'hr', 'nb', 'nn', 'no', 'sh', 'sr']);
});

test('installed pairs read as both-way and one-way entries by name', () => {
  assert.deepEqual(
    pairEntries(parsePairs(['es-en', 'en-es', 'es-pt', 'uk-ru', 'ru-uk', 'ca-es', 'oc-ca'])).map(
      (e) => `${e.from} ${e.both ? '⇄' : '→'} ${e.to}`,
    ),
    ['Catalan → Spanish', 'English ⇄ Spanish', 'Occitan → Catalan', 'Russian ⇄ Ukrainian', 'Spanish → Portuguese'],
  );
  assert.equal(pairEntries(INSTALLED).length, 8, 'the usual pairs come both ways');
  assert.deepEqual(pairEntries([]), []);
  assert.equal(nameList(['es', 'ca', 'en']), 'Catalan, English and Spanish');
  assert.equal(nameList(['nb']), 'Norwegian Bokmål');
});

test('the note beside the pickers says what Apertium makes of the pair', () => {
  const cases: Array<[readonly string[] | null, string, string, boolean, string]> = [
    [null, 'en', 'es', true, 'Apertium translates English → Spanish.'],
    [null, 'no', 'nn', true, 'Apertium translates Norwegian → Norwegian Nynorsk.'],
    [
      null,
      'en',
      'ja',
      false,
      'Apertium has no English → Japanese pair. From English it translates into Catalan and Spanish.',
    ],
    [
      null,
      'ja',
      'en',
      false,
      'Apertium has no pairs from Japanese. It translates from Catalan, English, French, Italian, Norwegian Bokmål, Norwegian Nynorsk, Portuguese, Russian, Spanish and Ukrainian.',
    ],
    [
      ['en-es'],
      'auto',
      'es',
      false,
      'Apertium cannot detect the language: choose the source language. It translates from English.',
    ],
    [[], 'en', 'es', false, 'Apertium has no language pairs installed; Engines tells how to install them.'],
  ];
  for (const [names, source, target, ok, text] of cases) {
    const advice = pairAdvice(names ? parsePairs(names) : INSTALLED, source, target);
    assert.deepEqual(advice, { ok, text }, `${source}-${target}`);
  }
});

test('pickers offer Bokmål and Nynorsk beside Norwegian, and the languages of installed pairs', () => {
  const codes = (extra: string[]) => languageOptions('target', [], extra).map((o) => o.code);
  const plain = codes([]);
  assert.deepEqual(plain.slice(plain.indexOf('no'), plain.indexOf('no') + 4), ['no', 'nb', 'nn', 'or']);
  assert.ok(!plain.includes('oc'), 'Occitan only once a pair names it');
  const withPairs = codes(['oc', 'an', 'en', 'nb', 'auto']);
  assert.deepEqual(withPairs.slice(withPairs.indexOf('oc') - 1, withPairs.indexOf('oc') + 2), ['nn', 'oc', 'or']);
  assert.deepEqual(withPairs.slice(withPairs.indexOf('an') - 1, withPairs.indexOf('an') + 2), ['ar', 'an', 'hy']);
  assert.equal(withPairs.length, plain.length + 2, 'codes already offered come once');
  assert.equal(languageOptions('source', [], [])[0].code, 'auto');
  assert.equal(languageOptions('source', ['nb'], [])[0].label, 'Norwegian Bokmål (nb)');
});

test("Apertium's failures get hints of their own", () => {
  assert.match(hintFor('engine_failed', 'translator_status', 'apertium'), /load Apertium again/);
  assert.match(hintFor('engine_failed', 'translation_error', 'apertium'), /restarted/);
  assert.match(hintFor('engine_unsupported', 'translation_error', 'apertium'), /a pair Apertium has/);
  assert.match(hintFor('engine_failed', 'translation_error', 'litellm'), /model string, API key/);
  assert.match(hintFor('not_loaded', 'translation_error', 'apertium'), /Load the engine/);
});

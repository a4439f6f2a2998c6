import { test } from 'node:test';
import assert from 'node:assert/strict';
import { litellmRequest, parseCount, type LitellmFields } from '../../src/llmSettings';

const service = { model: ' openai/gpt-4o ', apiKey: ' k ', apiBase: ' http://h/v1 ' };

test('counts are whole numbers from 1 to the server’s ceiling', () => {
  const cases: Array<[text: string, want: number | null]> = [
    ['1', 1],
    [' 20 ', 20],
    ['1000000', 1_000_000],
    ['1000001', null],
    ['0', null],
    ['-3', null],
    ['1.5', null],
    ['2.0', null],
    ['1e3', null],
    ['', null],
    ['abc', null],
  ];
  for (const [text, want] of cases) assert.equal(parseCount(text), want, JSON.stringify(text));
});

test('the form’s request: service settings always, context settings only when the form holds them', () => {
  const all: LitellmFields = {
    ...service,
    mode: 'bubble',
    counts: { context_pages: '3', context_tokens: ' 800', chunk_segments: '40' },
  };
  assert.deepEqual(litellmRequest(all), {
    msg: {
      type: 'configure_litellm',
      model: 'openai/gpt-4o',
      api_key: ' k ',
      api_base: 'http://h/v1',
      context_mode: 'bubble',
      context_pages: 3,
      context_tokens: 800,
      chunk_segments: 40,
    },
    invalid: [],
  });
  // Nothing stored or typed (a server that reads back no context): the stored values stay.
  assert.deepEqual(litellmRequest({ ...service, counts: {} }).msg, {
    type: 'configure_litellm',
    model: 'openai/gpt-4o',
    api_key: ' k ',
    api_base: 'http://h/v1',
  });
  // A count that is not valid keeps the request from going, and says which.
  assert.deepEqual(
    litellmRequest({ ...all, counts: { context_pages: '0', context_tokens: '800', chunk_segments: '' } }),
    { msg: null, invalid: ['context_pages', 'chunk_segments'] },
  );
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { reduce, initialState, jobsToStart, type Action, type State } from '../../src/reducer';
import { formatUsage, newJob, type JobKind } from '../../src/jobs';
import type { ErrorCode, ServerMessage } from '../../src/protocol';

const server = (msg: ServerMessage, now = 1000): Action => ({ kind: 'server', msg, now });
const run = (s: State, ...actions: Action[]) => actions.reduce(reduce, s);
const withJob = (kind: JobKind, target: string, id = 'j1', state: 'queued' | 'requested' = 'requested') => {
  const key = kind === 'text' || kind === 'book' ? target : id;
  return run(initialState(), { kind: 'job_add', job: newJob({ id, kind, key, target, now: 0, state }) });
};

test('string translator shows only the newest request and keeps a history', () => {
  let s = run(
    initialState(),
    { kind: 'string_sent', id: 's1', text: 'one', source: 'auto', target: 'fr' },
    { kind: 'string_sent', id: 's2', text: 'two', source: 'auto', target: 'de' },
  );
  s = reduce(
    s,
    server({ type: 'translation_result', translated_text: 'EINS', original_text: 'one', request_id: 's1' }),
  );
  assert.equal(s.strings.result, null, 'a reply to an older request is dropped');
  assert.equal(s.strings.pending, true);
  s = reduce(
    s,
    server({ type: 'translation_result', translated_text: 'ZWEI', original_text: 'two', request_id: 's2' }),
  );
  assert.equal(s.strings.result?.translated, 'ZWEI');
  assert.equal(s.strings.result?.target, 'de');
  assert.equal(s.strings.pending, false);
  assert.equal(s.strings.history.length, 1);
  assert.deepEqual(s.strings.requests, {});

  s = run(s, { kind: 'string_sent', id: 's3', text: 'x', source: 'en', target: 'fr' });
  s = reduce(s, server({ type: 'translation_error', error: 'LiteLLM translation failed: boom', request_id: 's3' }));
  assert.equal(s.strings.error, 'LiteLLM translation failed: boom');
  assert.equal(s.strings.result?.translated, 'ZWEI', 'the last good result stays');
});

test('text file job: progress, completion, and the end states of its error message', () => {
  let s = withJob('text', 'files/a.txt');
  for (let i = 1; i <= 3; i++) {
    s = reduce(
      s,
      server(
        {
          type: 'file_translation_progress',
          file_path: 'files/a.txt',
          current: i,
          total: 3,
          current_text: `l${i}`,
          translated_text: `T${i}`,
        },
        1000 * i,
      ),
    );
  }
  assert.equal(s.jobs.j1.state, 'running');
  assert.equal(s.jobs.j1.current, 3);
  assert.equal(s.jobs.j1.samples.length, 3);
  assert.deepEqual(s.jobs.j1.feed.at(-1), { index: 3, original: 'l3', translation: 'T3' });
  s = reduce(
    s,
    server({ type: 'file_translation_complete', file_path: 'files/a.txt', output_path: 'files/a_translation.txt' }),
  );
  assert.equal(s.jobs.j1.state, 'done');
  assert.equal(s.jobs.j1.outputPath, 'files/a_translation.txt');

  // The code decides; the text is only shown.
  const cases: Array<[error: string, code: ErrorCode, cancelFirst: boolean, progressFirst: boolean, state: string]> = [
    ['Translation cancelled', 'cancelled', true, true, 'cancelled'],
    ['Translation cancelled', 'cancelled', false, true, 'cancelled'],
    ['Stopped by another tab', 'cancelled', false, false, 'cancelled'],
    ['File not found', 'not_found', false, false, 'refused'],
    ['Only .txt files are supported', 'unsupported_type', false, false, 'refused'],
    ['Invalid file path', 'path_outside', false, false, 'refused'],
    ['File not found', 'not_found', false, true, 'failed'],
    ['File is empty or contains only blank lines', 'empty_input', false, false, 'failed'],
    ['LiteLLM translation failed: openai returned HTTP 500: boom', 'engine_failed', false, true, 'failed'],
    ['Translation cancelled', 'engine_failed', false, true, 'failed'],
  ];
  for (const [error, code, cancelFirst, progressFirst, want] of cases) {
    let t = withJob('text', 'files/b.txt');
    if (progressFirst)
      t = reduce(
        t,
        server({
          type: 'file_translation_progress',
          file_path: 'files/b.txt',
          current: 1,
          total: 5,
          current_text: 'x',
          translated_text: 'y',
        }),
      );
    if (cancelFirst) t = reduce(t, { kind: 'job_cancel', id: 'j1', now: 2000 });
    t = reduce(t, server({ type: 'file_translation_error', file_path: 'files/b.txt', error, code }));
    assert.equal(t.jobs.j1.state, want, `${error} (${code})`);
    assert.equal(t.jobs.j1.error, error, 'the server text is kept verbatim');
    assert.equal(t.jobs.j1.errorCode, code);
  }
});

test('messages for a path this tab has no live job for change nothing', () => {
  const s = withJob('text', 'files/a.txt');
  const after = reduce(
    s,
    server({
      type: 'file_translation_complete',
      file_path: 'files/other.txt',
      output_path: 'files/other_translation.txt',
    }),
  );
  assert.equal(after, s);
});

test('book job: resume start, cancel notice, status updated on completion', () => {
  let s = withJob('book', 'files/b.epub');
  s = reduce(
    s,
    server({
      type: 'epub_translation_status',
      file_path: 'files/b.epub',
      has_progress: true,
      completed: 2,
      total: 5,
      output_exists: false,
      output_path: '',
    }),
  );
  s = reduce(
    s,
    server({
      type: 'epub_translation_progress',
      file_path: 'files/b.epub',
      current: 3,
      total: 5,
      current_text: 'c',
      translated_text: 'C',
    }),
  );
  assert.equal(s.jobs.j1.resumeFrom, 3);
  s = reduce(s, { kind: 'job_cancel', id: 'j1', now: 5 });
  assert.equal(s.jobs.j1.state, 'cancelling');
  s = reduce(
    s,
    server({
      type: 'epub_translation_error',
      file_path: 'files/b.epub',
      error: 'Translation cancelled',
      code: 'cancelled',
    }),
  );
  assert.equal(s.jobs.j1.state, 'cancelled');
  assert.match(s.jobs.j1.notice!, /Progress saved at 3 of 5; Resume continues from 4/);

  let d = withJob('book', 'files/b.epub');
  d = reduce(
    d,
    server({
      type: 'epub_translation_status',
      file_path: 'files/b.epub',
      has_progress: true,
      completed: 4,
      total: 5,
      output_exists: false,
      output_path: '',
    }),
  );
  d = reduce(
    d,
    server({ type: 'epub_translation_complete', file_path: 'files/b.epub', output_path: 'files/b_translation.txt' }),
  );
  assert.equal(d.jobs.j1.state, 'done');
  assert.deepEqual(
    {
      p: d.epubStatus['files/b.epub'].has_progress,
      o: d.epubStatus['files/b.epub'].output_exists,
      path: d.epubStatus['files/b.epub'].output_path,
    },
    { p: false, o: true, path: 'files/b_translation.txt' },
  );
});

test('folder batch: rows, tallies, and the ends the server reports ambiguously', () => {
  const start = (kind: 'text-folder' | 'book-folder' = 'text-folder') => {
    let s = withJob(kind, 'files/dir', 'f1');
    const p = kind === 'text-folder' ? 'txt' : 'epub';
    s = reduce(
      s,
      server({
        type: `${p}_folder_started` as 'txt_folder_started',
        job_id: 'f1',
        total: 3,
        files: ['files/dir/a', 'files/dir/b', 'files/dir/c'],
      }),
    );
    s = reduce(
      s,
      server({
        type: `${p}_folder_file_started` as 'txt_folder_file_started',
        job_id: 'f1',
        file_path: 'files/dir/a',
        index: 0,
        total: 3,
      }),
    );
    s = reduce(
      s,
      server({
        type: `${p}_folder_file_progress` as 'txt_folder_file_progress',
        job_id: 'f1',
        file_path: 'files/dir/a',
        progress: 50,
      }),
    );
    return s;
  };
  let s = start();
  assert.equal(s.jobs.f1.current, 0.5, 'overall = (index + progress/100)');
  assert.deepEqual(
    s.jobs.f1.items.map((r) => r.state),
    ['running', 'queued', 'queued'],
  );
  s = reduce(
    s,
    server({
      type: 'txt_folder_file_complete',
      job_id: 'f1',
      file_path: 'files/dir/a',
      output_path: 'files/dir/a_translated.txt',
    }),
  );
  s = reduce(
    s,
    server({ type: 'txt_folder_file_started', job_id: 'f1', file_path: 'files/dir/b', index: 1, total: 3 }),
  );
  s = reduce(
    s,
    server({
      type: 'txt_folder_file_error',
      job_id: 'f1',
      file_path: 'files/dir/b',
      error: 'File is empty or contains only blank lines',
    }),
  );
  assert.deepEqual([s.jobs.f1.succeeded, s.jobs.f1.failed], [1, 1]);
  assert.equal(s.jobs.f1.items[1].error, 'File is empty or contains only blank lines');

  // A cancel: the server says 0/0, the tab's own tally stands.
  let c = reduce(s, { kind: 'job_cancel', id: 'f1', now: 9 });
  c = reduce(c, server({ type: 'txt_folder_complete', job_id: 'f1', succeeded: 0, failed: 0 }));
  assert.equal(c.jobs.f1.state, 'cancelled');
  assert.equal(c.jobs.f1.notice, 'Cancelled after 1 file; its output stays.');
  assert.equal(c.jobs.f1.items[2].state, 'skipped');

  // A normal end.
  let d = reduce(
    s,
    server({ type: 'txt_folder_file_started', job_id: 'f1', file_path: 'files/dir/c', index: 2, total: 3 }),
  );
  d = reduce(
    d,
    server({
      type: 'txt_folder_file_complete',
      job_id: 'f1',
      file_path: 'files/dir/c',
      output_path: 'files/dir/c_translated.txt',
    }),
  );
  d = reduce(d, server({ type: 'txt_folder_complete', job_id: 'f1', succeeded: 2, failed: 1 }));
  assert.equal(d.jobs.f1.state, 'done');
  assert.deepEqual([d.jobs.f1.succeeded, d.jobs.f1.failed], [2, 1]);

  // complete without started: refused.
  let r = withJob('book-folder', 'files/nowhere', 'f1');
  r = reduce(r, server({ type: 'epub_folder_complete', job_id: 'f1', succeeded: 0, failed: 0 }));
  assert.equal(r.jobs.f1.state, 'refused');
  assert.match(r.jobs.f1.error!, /folder missing, outside the workspace, or no id/);

  // Cancelled before the server said anything (a retry after no answer).
  let q = withJob('text-folder', 'files/dir', 'f1');
  q = reduce(q, { kind: 'job_cancel', id: 'f1', now: 1 });
  q = reduce(q, server({ type: 'txt_folder_complete', job_id: 'f1', succeeded: 0, failed: 0 }));
  assert.equal(q.jobs.f1.state, 'cancelled');

  // started with no files.
  let e = withJob('text-folder', 'files/empty', 'f1');
  e = reduce(e, server({ type: 'txt_folder_started', job_id: 'f1', total: 0, files: [] }));
  e = reduce(e, server({ type: 'txt_folder_complete', job_id: 'f1', succeeded: 0, failed: 0 }));
  assert.equal(e.jobs.f1.state, 'done');
  assert.equal(e.jobs.f1.notice, 'No .txt files in this folder');

  // EPUB folders are told apart from text folders by the message family.
  const b = start('book-folder');
  assert.equal(b.jobs.f1.items[0].progress, 50);
});

test('a moved file carries selection, expansion and open tabs', () => {
  let s = run(
    initialState(),
    { kind: 'select', path: 'files/dir/a.txt' },
    { kind: 'expand', path: 'files/dir', open: true },
    { kind: 'open_tab', path: 'files/dir/a.txt' },
    { kind: 'open_tab', path: 'files/other.txt' },
  );
  s = reduce(s, server({ type: 'file_change', event: 'moved', path: 'files/dir', dest_path: 'files/renamed' }));
  assert.equal(s.selection, 'files/renamed/a.txt');
  assert.deepEqual(s.expanded, ['files/renamed']);
  assert.deepEqual(s.tabs, ['files/renamed/a.txt', 'files/other.txt']);
  assert.equal(s.activeTab, 'files/other.txt');

  const tree = { name: 'files', path: 'files', type: 'directory' as const, children: [] };
  assert.equal(reduce(s, server({ type: 'file_tree', data: tree })).tree, tree);

  const c = reduce(s, server({ type: 'file_change', event: 'created', path: 'files/new.txt' }, 77));
  assert.equal(c.flashes['files/new.txt'], 77);
  assert.equal(reduce(c, { kind: 'flash_expired', path: 'files/new.txt' }).flashes['files/new.txt'], undefined);
});

test('closing the active tab activates its neighbour', () => {
  const s = run(
    initialState(),
    { kind: 'open_tab', path: 'a' },
    { kind: 'open_tab', path: 'b' },
    { kind: 'open_tab', path: 'c' },
    { kind: 'open_tab', path: 'b' },
  );
  assert.equal(reduce(s, { kind: 'close_tab', path: 'b' }).activeTab, 'c');
  assert.equal(reduce(s, { kind: 'close_tab', path: 'a' }).activeTab, 'b');
});

test('a lost connection interrupts the live jobs, with what it means for the files, and the pending string', () => {
  let s = withJob('text', 'files/a.txt', 'j1');
  s = reduce(s, {
    kind: 'job_add',
    job: newJob({ id: 'q', kind: 'text', key: 'files/q.txt', target: 'files/q.txt', now: 0 }),
  });
  s = reduce(s, {
    kind: 'job_add',
    job: newJob({ id: 'm', kind: 'page-folder', key: 'm', target: 'files/p', now: 0, state: 'requested' }),
  });
  s = reduce(s, { kind: 'string_sent', id: 's1', text: 'x', source: 'en', target: 'fr' });
  const lost = reduce(s, { kind: 'connection_lost', now: 5 });
  assert.equal(lost.jobs.j1.state, 'interrupted');
  assert.match(lost.jobs.j1.notice!, /partial work is lost/);
  assert.match(lost.jobs.m.notice!, /may still be running on the server/);
  assert.equal(lost.jobs.q.state, 'queued', 'queued jobs wait for the reconnect');
  assert.equal(lost.strings.pending, false);
  assert.match(lost.strings.error!, /Connection lost/);
});

test('only one single text job and one book job run at a time; others queue; folders start at once', () => {
  let s = initialState();
  const add = (id: string, kind: JobKind, target: string) => {
    s = reduce(s, {
      kind: 'job_add',
      job: newJob({ id, kind, key: kind === 'text' || kind === 'book' ? target : id, target, now: 0 }),
    });
  };
  add('t1', 'text', 'files/1.txt');
  add('t2', 'text', 'files/2.txt');
  add('b1', 'book', 'files/1.epub');
  add('f1', 'text-folder', 'files');
  add('f2', 'text-folder', 'files/x');
  assert.deepEqual(jobsToStart(s), ['t1', 'b1', 'f1', 'f2']);
  s = reduce(s, { kind: 'job_sent', id: 't1', now: 1 });
  assert.deepEqual(jobsToStart(s), ['b1', 'f1', 'f2']);
  s = reduce(
    s,
    server({ type: 'file_translation_error', file_path: 'files/1.txt', error: 'File not found', code: 'not_found' }),
  );
  assert.deepEqual(jobsToStart(s).slice(0, 1), ['t2']);
});

test('manga replies: refusals, wrong-id cancels and results', () => {
  let s = withJob('page-folder', 'files/pages', 'm1');
  const refusal = (error: string): ServerMessage => ({
    type: 'manga_folder_image_error',
    job_id: 'm1',
    image_path: '',
    image_index: 0,
    total_images: 0,
    error,
  });
  assert.equal(
    reduce(s, server(refusal('Manga module is not ready (current state: unloaded)'))).jobs.m1.state,
    'refused',
  );
  s = reduce(
    s,
    server({
      type: 'manga_folder_images_found',
      job_id: 'm1',
      folder_path: 'files/pages',
      images: ['files/pages/1.png', 'files/pages/2.png'],
      total: 2,
    }),
  );
  s = reduce(s, { kind: 'job_cancel', id: 'm1', now: 1 });
  s = reduce(s, server(refusal('No active folder batch job with id: m1')));
  assert.equal(s.jobs.m1.state, 'running', 'a refused cancel leaves the batch running');
  s = reduce(
    s,
    server({ type: 'manga_folder_cancelled', job_id: 'm1', folder_path: 'files/pages', processed: 1, total: 2 }),
  );
  assert.equal(s.jobs.m1.notice, 'Cancelled: 1 of 2 pages processed.');

  let p = withJob('page', 'files/p.png', 'p1');
  p = run(
    p,
    { kind: 'job_remove', id: 'p1' },
    {
      kind: 'job_add',
      job: newJob({ id: 'p1', kind: 'page', key: 'p1', target: 'files/p.png', now: 0, state: 'requested' }),
    },
  );
  const refused = reduce(
    p,
    server({
      type: 'manga_translation_error',
      job_id: 'p1',
      file_path: 'files/p.png',
      stage: 'validate',
      error: 'Manga module is not ready (current state: unloaded)',
    }),
  );
  assert.equal(refused.jobs.p1.state, 'refused');
  p = reduce(
    p,
    server({
      type: 'manga_translation_progress',
      job_id: 'p1',
      file_path: 'files/p.png',
      stage: 'detect',
      current: 2,
      total: 6,
      detail: 'Detected 3 text regions',
    }),
  );
  p = reduce(
    p,
    server({
      type: 'manga_translation_result',
      job_id: 'p1',
      file_path: 'files/p.png',
      translated_image_base64: 'AAAA',
      output_path: '',
      width: 1,
      height: 1,
    }),
  );
  assert.equal(p.jobs.p1.state, 'done');
  assert.equal(p.jobs.p1.image, 'data:image/jpeg;base64,AAAA');
  assert.equal(p.jobs.p1.outputPath, undefined);
});

test('a job outcome that tells its cost keeps it on the record it ends, of every kind', () => {
  const usage = { requests: 3, tokens_in: 1234, tokens_out: 567 };
  const cases: Array<[kind: JobKind, target: string, outcome: ServerMessage, state: string]> = [
    ['text', 'files/a.txt', { type: 'file_translation_complete', file_path: 'files/a.txt', output_path: 'o' }, 'done'],
    [
      'text',
      'files/a.txt',
      { type: 'file_translation_error', file_path: 'files/a.txt', error: 'Translation cancelled', code: 'cancelled' },
      'cancelled',
    ],
    [
      'book',
      'files/b.epub',
      { type: 'epub_translation_complete', file_path: 'files/b.epub', output_path: 'o' },
      'done',
    ],
    [
      'book',
      'files/b.epub',
      { type: 'epub_translation_error', file_path: 'files/b.epub', error: 'boom', code: 'engine_failed' },
      'failed',
    ],
    ['text-folder', 'files/d', { type: 'txt_folder_complete', job_id: 'j1', succeeded: 0, failed: 0 }, 'refused'],
    ['book-folder', 'files/d', { type: 'epub_folder_complete', job_id: 'j1', succeeded: 0, failed: 0 }, 'refused'],
    [
      'page',
      'files/p.png',
      {
        type: 'manga_translation_result',
        job_id: 'j1',
        file_path: 'files/p.png',
        translated_image_base64: 'AAAA',
        output_path: '',
        width: 1,
        height: 1,
      },
      'done',
    ],
    [
      'page',
      'files/p.png',
      { type: 'manga_translation_cancelled', job_id: 'j1', file_path: 'files/p.png' },
      'cancelled',
    ],
    [
      'page',
      'files/p.png',
      { type: 'manga_translation_error', job_id: 'j1', file_path: 'files/p.png', stage: 'translate', error: 'x' },
      'refused',
    ],
    [
      'page-folder',
      'files/d',
      { type: 'manga_folder_complete', job_id: 'j1', folder_path: 'files/d', total: 0, succeeded: 0, failed: 0 },
      'done',
    ],
    [
      'page-folder',
      'files/d',
      { type: 'manga_folder_cancelled', job_id: 'j1', folder_path: 'files/d', processed: 0, total: 0 },
      'cancelled',
    ],
  ];
  for (const [kind, target, outcome, state] of cases) {
    // A second job of the same key waits behind the one the outcome ends.
    const key = kind === 'text' || kind === 'book' ? target : 'j1';
    const s = run(withJob(kind, target), {
      kind: 'job_add',
      job: newJob({ id: 'j2', kind, key, target, now: 0 }),
    });
    const told = reduce(s, server({ ...outcome, usage } as ServerMessage));
    assert.equal(told.jobs.j1.state, state, outcome.type);
    assert.deepEqual(told.jobs.j1.usage, usage, outcome.type);
    assert.equal(told.jobs.j2.usage, undefined, `${outcome.type}: the waiting job`);
    assert.equal(reduce(s, server(outcome)).jobs.j1.usage, undefined, `${outcome.type} without usage`);
  }

  // An outcome for a job this tab does not follow changes nothing, cost or not.
  const s = withJob('text', 'files/a.txt');
  const done = { type: 'file_translation_complete', file_path: 'files/other.txt', output_path: 'o', usage } as const;
  assert.equal(reduce(s, server(done)), s);
  // A refused cancel is no outcome: the page job goes on without a cost.
  let p = withJob('page', 'files/p.png');
  p = reduce(p, { kind: 'job_cancel', id: 'j1', now: 1 });
  p = reduce(
    p,
    server({ type: 'manga_translation_error', job_id: 'j1', file_path: 'files/p.png', stage: 'cancel', error: 'late' }),
  );
  assert.equal(p.jobs.j1.usage, undefined);
});

test('a cost reads in the locale’s numbers, one request or many', () => {
  assert.equal(
    formatUsage({ requests: 3, tokens_in: 1234, tokens_out: 567 }, 'en-US'),
    '3 requests · 1,234 tokens in · 567 out',
  );
  assert.equal(formatUsage({ requests: 1, tokens_in: 1, tokens_out: 0 }, 'en-US'), '1 request · 1 token in · 0 out');
  assert.equal(
    formatUsage({ requests: 12, tokens_in: 1234567, tokens_out: 8901 }, 'de-DE'),
    '12 requests · 1.234.567 tokens in · 8.901 out',
  );
});

test('engine status and language replies update the one translator record', () => {
  let s = reduce(
    initialState(),
    server({
      type: 'translator_status',
      success: true,
      action: 'status',
      backend: 'google',
      active_backend: 'google',
      loaded_backends: ['google'],
      source_lang: 'auto',
      target_lang: 'en',
      apertium_pairs: ['nb-nn', 'nn-nb'],
    }),
  );
  s = reduce(s, server({ type: 'language_changed', source_lang: 'ja', target_lang: 'zh-cn' }));
  assert.deepEqual(s.translator, {
    active: 'google',
    loaded: ['google'],
    source: 'ja',
    target: 'zh-cn',
    apertiumPairs: ['nb-nn', 'nn-nb'],
  });
  s = reduce(s, server({ type: 'translator_error', error: 'boom', backend: 'offline' }));
  assert.deepEqual(s.translatorError, { backend: 'offline', error: 'boom' });
  s = reduce(s, server({ type: 'error', message: 'Unknown message type: nope' }, 3));
  assert.deepEqual(s.serverErrors, [{ at: 3, message: 'Unknown message type: nope' }]);
});

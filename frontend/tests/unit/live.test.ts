// What other tabs and a reload bring: state broadcasts, the server's running
// jobs and joining them, and the tab's own workspace changes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { reduce, initialState, jobsToStart, type Action, type State } from '../../src/reducer';
import { jobsToAttach, startTime } from '../../src/joinJobs';
import { newJob } from '../../src/jobs';
import type { ServerMessage, RunningJob, MangaStatus } from '../../src/protocol';
import { hintFor } from '../../src/hints';

const server = (msg: ServerMessage, now = 1000): Action => ({ kind: 'server', msg, now });
const run = (s: State, ...actions: Action[]) => actions.reduce(reduce, s);
const listed = (...jobs: RunningJob[]) => server({ type: 'jobs_list', jobs });
const running = (
  kind: RunningJob['kind'],
  key: string,
  progress: Record<string, unknown> = {},
  owned = false,
): RunningJob => ({
  kind,
  key,
  progress,
  started_at: 1_700_000_000,
  owned,
});

const MANGA: MangaStatus = {
  state: 'ready',
  load_step: 'done',
  loaded_components: ['detector'],
  active_jobs: [],
  translator_backend: 'google',
  translator_ready: true,
  error: null,
  loaded_at: 1,
  last_used_at: null,
};

test('another tab’s engine, pair and manga module changes reach this tab', () => {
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
      apertium_pairs: [],
    }),
  );
  const change: ServerMessage = {
    type: 'state_changed',
    translator: {
      active_backend: 'litellm',
      loaded_backends: ['google', 'litellm'],
      source_lang: 'ja',
      target_lang: 'de',
      apertium_pairs: ['en-es', 'es-en'],
    },
    manga: MANGA,
  };
  s = reduce(s, server(change));
  assert.deepEqual(s.translator, {
    active: 'litellm',
    loaded: ['google', 'litellm'],
    source: 'ja',
    target: 'de',
    apertiumPairs: ['en-es', 'es-en'],
  });
  assert.equal(s.manga?.type, 'manga_module_status');
  assert.equal(s.manga?.state, 'ready');
  // A report without the module's status keeps what this tab knows of it.
  const t = reduce(
    s,
    server({
      type: 'state_changed',
      translator: {
        active_backend: 'google',
        loaded_backends: ['google'],
        source_lang: 'auto',
        target_lang: 'en',
        apertium_pairs: [],
      },
      manga: {} as MangaStatus,
    }),
  );
  assert.equal(t.manga?.state, 'ready');
  assert.equal(t.translator?.active, 'google');

  const c = reduce(
    s,
    server({ type: 'litellm_config', model: 'openai/x', api_base: 'http://h/v1', has_api_key: true }),
  );
  assert.deepEqual(c.litellmConfig, {
    type: 'litellm_config',
    model: 'openai/x',
    api_base: 'http://h/v1',
    has_api_key: true,
  });
});

test('a failed manga module load: its report brings the code, the status after it the text', () => {
  const progress = (m: Omit<Extract<ServerMessage, { type: 'manga_module_progress' }>, 'type'>) =>
    server({ type: 'manga_module_progress', ...m });
  let s = run(
    initialState(),
    server({ type: 'manga_module_status', ...MANGA, state: 'unloaded', load_step: null, loaded_components: [] }),
    progress({ state: 'loading', load_step: 'detector', message: 'Loading', event: 'load_started' }),
    progress({
      state: 'loading',
      load_step: 'cropper',
      message: 'Detector',
      event: 'component_loaded',
      component: 'detector',
    }),
    progress({
      state: 'error',
      load_step: null,
      message: 'Manga module load failed: x',
      event: 'load_failed',
      code: 'model_missing',
    }),
  );
  assert.equal(s.manga?.state, 'error');
  assert.equal(s.manga?.code, 'model_missing');
  assert.match(hintFor(s.manga?.code, 'manga_module_status'), /named files under models/);
  s = run(
    s,
    server({
      type: 'manga_module_status',
      ...MANGA,
      state: 'error',
      load_step: null,
      error: "Missing 'models/ocr'",
      code: 'model_missing',
    }),
  );
  assert.deepEqual([s.manga?.error, s.manga?.code], ["Missing 'models/ocr'", 'model_missing']);
});

test('a reloaded tab takes up a running book job, joins it, and follows it to the end', () => {
  let s = reduce(
    initialState(),
    listed(
      running('epub', 'files/b.epub', {
        file_path: 'files/b.epub',
        current: 3,
        total: 8,
        current_text: 'Three',
        translated_text: 'DREI',
      }),
    ),
  );
  const [id] = s.jobOrder;
  const job = s.jobs[id];
  assert.equal(job.kind, 'book');
  assert.equal(job.target, 'files/b.epub');
  assert.equal(job.state, 'running');
  assert.equal(job.current, 3);
  assert.equal(job.total, 8);
  assert.equal(job.startedAt, 1_700_000_000_000, 'seconds since the epoch');
  assert.deepEqual(job.feed, [{ index: 3, original: 'Three', translation: 'DREI' }]);
  assert.deepEqual(
    jobsToAttach(s).map((j) => j.id),
    [id],
  );
  // While it runs, this tab's own book jobs wait for it.
  s = reduce(s, {
    kind: 'job_add',
    job: newJob({ id: 'mine', kind: 'book', key: 'files/c.epub', target: 'files/c.epub', now: 0 }),
  });
  assert.deepEqual(jobsToStart(s), []);

  s = run(s, { kind: 'attach_sent', ids: [id] });
  assert.deepEqual(jobsToAttach(s), [], 'asked once');
  s = reduce(s, server({ type: 'job_attached', kind: 'epub', key: 'files/b.epub', success: true, error: '' }));
  assert.equal(s.jobs[id].attach, 'yes');
  s = reduce(
    s,
    server({
      type: 'epub_translation_progress',
      file_path: 'files/b.epub',
      current: 4,
      total: 8,
      current_text: 'Four',
      translated_text: 'VIER',
    }),
  );
  assert.equal(s.jobs[id].current, 4);
  s = reduce(
    s,
    server({ type: 'epub_translation_complete', file_path: 'files/b.epub', output_path: 'files/b_translation.txt' }),
  );
  assert.equal(s.jobs[id].state, 'done');
  assert.equal(s.jobs[id].outputPath, 'files/b_translation.txt');
  assert.deepEqual(jobsToStart(s), ['mine']);
});

test('after a lost connection, listed jobs come back to life and the others say they stopped', () => {
  let s = initialState();
  for (const [id, kind, key] of [
    ['t', 'text', 'files/a.txt'],
    ['b', 'book', 'files/b.epub'],
    ['f', 'text-folder', 'f-id'],
  ] as const) {
    s = reduce(s, {
      kind: 'job_add',
      job: newJob({ id, kind, key, target: kind === 'text-folder' ? 'files/texts' : key, now: 0, state: 'requested' }),
    });
  }
  s = reduce(s, { kind: 'connection_lost', now: 5 });
  assert.match(s.jobs.t.notice!, /within 30 s/);
  s = reduce(
    s,
    listed(
      running('epub', 'files/b.epub', { current: 2, total: 5 }),
      running('text_folder', 'f-id', { file_path: 'files/texts/2.txt', progress: 40, index: 1, total: 3 }),
    ),
  );
  assert.equal(s.jobOrder.length, 3, 'no new records for jobs this tab knows');
  assert.equal(s.jobs.b.state, 'running');
  assert.equal(s.jobs.b.notice, undefined);
  assert.equal(s.jobs.b.attach, 'pending');
  assert.equal(s.jobs.f.state, 'running');
  assert.equal(s.jobs.f.target, 'files/texts', 'the folder this tab asked for stays');
  assert.deepEqual(s.jobs.f.items, [{ path: 'files/texts/2.txt', state: 'running', progress: 40 }]);
  assert.equal(s.jobs.f.current, 1.4);
  assert.equal(s.jobs.t.state, 'interrupted');
  assert.equal(s.jobs.t.notice, 'Connection lost: the text file job was stopped and its partial work is lost.');

  // The book ended before the join arrived: it stays interrupted.
  s = reduce(
    s,
    server({ type: 'job_attached', kind: 'epub', key: 'files/b.epub', success: false, error: 'Unknown job' }),
  );
  assert.equal(s.jobs.b.state, 'interrupted');
  assert.match(s.jobs.b.notice!, /progress is saved/);
});

test('the list adds nothing for followed jobs, joins none it started, and drops a job that ended before the join', () => {
  let s = reduce(initialState(), {
    kind: 'job_add',
    job: newJob({ id: 'x', kind: 'text', key: 'files/a.txt', target: 'files/a.txt', now: 0, state: 'requested' }),
  });
  s = reduce(
    s,
    listed(
      running('text_file', 'files/a.txt', { current: 1, total: 2 }, true),
      running(
        'manga_folder',
        'm-9',
        {
          folder_path: 'files/pages',
          image_path: 'files/pages/2.png',
          image_index: 1,
          total_images: 4,
          stage: 'ocr',
          current: 4,
        },
        false,
      ),
      running('manga_image', 'p-1', { file_path: 'files/p.png', stage: 'detect', current: 2, total: 6 }, true),
      { ...running('text_file', 'files/z.txt'), kind: 'something_new' as RunningJob['kind'] },
    ),
  );
  assert.equal(s.jobOrder.length, 3);
  const folder = Object.values(s.jobs).find((j) => j.kind === 'page-folder')!;
  assert.equal(folder.target, 'files/pages');
  assert.equal(folder.items[0].stage, 'ocr');
  assert.equal(folder.current, 1 + 4 / 6);
  const page = Object.values(s.jobs).find((j) => j.kind === 'page')!;
  assert.equal(page.target, 'files/p.png');
  assert.equal(page.attach, 'yes', 'started on this connection: nothing to join');
  assert.deepEqual(
    jobsToAttach(s).map((j) => j.kind),
    ['page-folder'],
  );

  s = reduce(
    s,
    server({ type: 'job_attached', kind: 'manga_folder', key: 'm-9', success: false, error: 'No such job' }),
  );
  assert.equal(
    Object.values(s.jobs).some((j) => j.kind === 'page-folder'),
    false,
  );
});

test('start times in seconds, milliseconds or as a date text', () => {
  const cases: Array<[string | number, number]> = [
    [1_700_000_000, 1_700_000_000_000],
    [1_700_000_000_123, 1_700_000_000_123],
    ['2026-12-15T10:00:00.000Z', Date.parse('2026-12-15T10:00:00.000Z')],
    ['2026-12-15T10:00:00.123456+00:00', Date.parse('2026-12-15T10:00:00.123Z')],
    ['', 42],
    [0, 42],
  ];
  for (const [v, want] of cases) assert.equal(startTime(v, 42), want, String(v));
});

test('this tab’s rename carries views along; its deletion closes them', () => {
  let s = run(
    initialState(),
    { kind: 'select', path: 'files/dir/a.txt' },
    { kind: 'expand', path: 'files/dir', open: true },
    { kind: 'expand', path: 'files/dir/sub', open: true },
    { kind: 'open_tab', path: 'files/dir/a.txt' },
    { kind: 'open_tab', path: 'files/dirt.txt' },
    { kind: 'open_tab', path: 'files/dir/sub/b.txt' },
  );
  const moved = reduce(s, { kind: 'path_moved', from: 'files/dir', to: 'files/new', now: 9 });
  assert.equal(moved.selection, 'files/new/a.txt');
  assert.deepEqual(moved.tabs, ['files/new/a.txt', 'files/dirt.txt', 'files/new/sub/b.txt']);
  assert.deepEqual(moved.expanded, ['files/new', 'files/new/sub']);
  // The file event that may follow for the same move changes nothing more.
  const again = reduce(
    moved,
    server({ type: 'file_change', event: 'moved', path: 'files/dir', dest_path: 'files/new' }),
  );
  assert.deepEqual(again.tabs, moved.tabs);

  s = reduce(s, { kind: 'path_deleted', path: 'files/dir' });
  assert.equal(s.selection, null);
  assert.deepEqual(s.tabs, ['files/dirt.txt'], 'a sibling with the same prefix stays');
  assert.equal(s.activeTab, 'files/dirt.txt');
  assert.deepEqual(s.expanded, []);
});

test('a listed job is rebuilt from its entry: the path it works on and its counts when its progress lacks them', () => {
  const s = reduce(
    initialState(),
    server({
      type: 'jobs_list',
      jobs: [
        { ...running('manga_folder', 'm-1'), path: 'files/pages', current: null, total: null, stage: null },
        { ...running('text_file', 'files/a.txt'), path: 'files/a.txt', current: 4, total: 10, stage: null },
        { ...running('manga_image', 'p-1'), path: '', current: 3, total: 6, stage: 'crop' },
      ],
    }),
  );
  const [folder, text, page] = s.jobOrder.map((id) => s.jobs[id]);
  assert.equal(folder.target, 'files/pages');
  assert.deepEqual([text.target, text.current, text.total, text.state], ['files/a.txt', 4, 10, 'running']);
  // An inline page has no path: its key stands in.
  assert.deepEqual([page.target, page.current, page.items[0]?.stage], ['p-1', 3, 'crop']);
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { reduce, initialState, volumePageKey, type Action, type State } from '../../src/reducer';
import { newJob, type Job } from '../../src/jobs';
import { jobKind } from '../../src/jobKinds';
import { takeJobsList } from '../../src/joinJobs';
import type { MangaPageMessage, ServerMessage, VolumePageState } from '../../src/protocol';
import { isReplyAbout, type EditedPage } from '../../src/pageEdit';
import { volumeOutputPath, outputCandidates } from '../../src/paths';
import { buildIndex } from '../../src/tree';
import type { DirNode } from '../../src/protocol';
import { volumeBadgeText, volumeNext, volumePageBadge, volumePageUrl, volumeStandText } from '../../src/volumes';

const VOL = 'files/c/vol.cbz';
const server = (msg: ServerMessage, now = 1000): Action => ({ kind: 'server', msg, now });
const run = (s: State, ...actions: Action[]) => actions.reduce(reduce, s);
const withVolumeJob = (id = 'v1', target = VOL) =>
  run(initialState(), {
    kind: 'job_add',
    job: newJob({ id, kind: 'volume', key: id, target, now: 0, state: 'requested' }),
  });
const progress = (index: number, current: number, stage: number, job_id = 'v1'): ServerMessage => ({
  type: 'volume_page_progress',
  job_id,
  path: VOL,
  index,
  total: 10,
  current,
  stage: 'ocr',
  detail: `stage ${stage}`,
  stage_current: stage,
  stage_total: 6,
});

test('a volume run: queued with its place, resumed after the pages done earlier, page rows, and its outcome', () => {
  let s = withVolumeJob();
  s = reduce(s, server({ type: 'volume_queued', job_id: 'v1', path: VOL, position: 2 }));
  assert.equal(s.jobs.v1.state, 'waiting');
  assert.equal(s.jobs.v1.queuePosition, 2);
  s = reduce(s, server({ type: 'volume_queued', job_id: 'v1', path: VOL, position: 1 }));
  assert.equal(s.jobs.v1.queuePosition, 1);

  s = reduce(s, server({ type: 'volume_started', job_id: 'v1', path: VOL, total_pages: 10, completed: 4 }));
  let j: Job = s.jobs.v1;
  assert.equal(j.state, 'running');
  assert.equal(j.queuePosition, undefined);
  assert.equal(j.resumeFrom, 4);
  assert.deepEqual([j.current, j.total], [4, 10]);

  // Pages in any order are kept in page order; a stage moves the bar within the page.
  s = run(s, server(progress(6, 4, 3)), server(progress(5, 4, 1)));
  j = s.jobs.v1;
  assert.deepEqual(
    j.items.map((r) => [r.index, r.state, r.progress]),
    [
      [5, 'running', 1],
      [6, 'running', 3],
    ],
  );
  assert.equal(j.current, 4 + 1 / 6);
  assert.equal(j.itemIndex, 5);

  s = run(
    s,
    server({
      type: 'volume_page_complete',
      job_id: 'v1',
      path: VOL,
      index: 5,
      name: 'a/6.png',
      text_blocks: 3,
      changed: true,
      current: 5,
    }),
    // Text left as drawn: nothing typeset, the page goes out as it came.
    server({
      type: 'volume_page_complete',
      job_id: 'v1',
      path: VOL,
      index: 6,
      name: 'a/7.png',
      text_blocks: 2,
      changed: false,
      current: 6,
    }),
    server({
      type: 'volume_page_error',
      job_id: 'v1',
      path: VOL,
      index: 7,
      name: 'a/8.png',
      error: 'Error in textbox detection',
      code: 'engine_failed',
    }),
  );
  j = s.jobs.v1;
  assert.deepEqual([j.succeeded, j.unchanged, j.failed, j.current], [1, 1, 1, 7]);
  assert.deepEqual(
    j.items.map((r) => [r.index, r.state, r.name]),
    [
      [5, 'done', 'a/6.png'],
      [6, 'done', 'a/7.png'],
      [7, 'failed', 'a/8.png'],
    ],
  );
  assert.equal(j.items[2].error, 'Error in textbox detection');
  // The server counts finished pages only; the bar counts this run's failed ones too, and never goes back.
  s = reduce(s, server(progress(8, 6, 3)));
  assert.equal(s.jobs.v1.current, 6 + 1 + 3 / 6);
  // A finished page's picture is fetched again.
  assert.equal(s.volumePageVersions[volumePageKey(VOL, 5)], 1);

  s = reduce(
    s,
    server({
      type: 'volume_complete',
      job_id: 'v1',
      path: VOL,
      output_path: 'files/c/vol_translated.cbz',
      translated: 7,
      unchanged: 1,
      failed: 2,
    }),
  );
  j = s.jobs.v1;
  assert.equal(j.state, 'done');
  assert.equal(j.outputPath, 'files/c/vol_translated.cbz');
  assert.deepEqual([j.succeeded, j.unchanged, j.failed, j.current], [7, 1, 2, 10]);
});

test('a volume run starts with the choices it was asked with', () => {
  const job = newJob({
    id: 'v1',
    kind: 'volume',
    key: 'v1',
    target: VOL,
    now: 0,
    manga: {
      source: 'ja',
      target: 'de',
      translator: 'litellm',
      readingDirection: 'rtl',
      translateOutside: false,
      cleaning: 'inpaint',
      volumeFormat: 'pdf',
    },
  });
  assert.deepEqual(jobKind('volume').start(job, initialState())?.msg, {
    type: 'translate_volume',
    path: VOL,
    job_id: 'v1',
    output_format: 'pdf',
    reading_direction: 'rtl',
    translate_outside: false,
    cleaning: 'inpaint',
    source_lang: 'ja',
    target_lang: 'de',
    translator: 'litellm',
  });
  assert.deepEqual(jobKind('volume').cancel(job), { type: 'cancel_volume', job_id: 'v1' });
});

test('volume run ends: a pause keeps the pages, a queued one leaves the queue, refusals and failures, a cancel the server could not match', () => {
  const cases: Array<[string, ServerMessage[], Job['state'], RegExp | null]> = [
    [
      'paused while running',
      [
        { type: 'volume_started', job_id: 'v1', path: VOL, total_pages: 10, completed: 0 },
        { type: 'volume_cancelled', job_id: 'v1', path: VOL, completed: 3, total: 10 },
      ],
      'cancelled',
      /^Paused after 3 of 10 pages\. The finished pages are kept/,
    ],
    [
      'taken out of the queue',
      [
        { type: 'volume_queued', job_id: 'v1', path: VOL, position: 1 },
        { type: 'volume_cancelled', job_id: 'v1', path: VOL, completed: 0, total: 10 },
      ],
      'cancelled',
      /^Taken out of the queue/,
    ],
    [
      'refused before it started',
      [{ type: 'volume_error', job_id: 'v1', path: VOL, error: 'Manga module is not ready', code: 'not_loaded' }],
      'refused',
      null,
    ],
    [
      'failed while running',
      [
        { type: 'volume_started', job_id: 'v1', path: VOL, total_pages: 10, completed: 0 },
        { type: 'volume_error', job_id: 'v1', path: VOL, error: 'The output cannot be written', code: 'internal' },
      ],
      'failed',
      null,
    ],
  ];
  for (const [name, msgs, end, notice] of cases) {
    const s = run(withVolumeJob(), ...msgs.map((m) => server(m)));
    const j = s.jobs.v1;
    assert.equal(j.state, end, name);
    if (notice) assert.match(j.notice ?? '', notice, name);
    if (end === 'refused' || end === 'failed') assert.equal(j.errorReply, 'volume_error', name);
  }

  // A refused listing or rebuild names no job and changes no run.
  const before = withVolumeJob();
  const after = reduce(before, server({ type: 'volume_error', path: VOL, error: 'No pages in this volume' }));
  assert.equal(after.jobs, before.jobs);

  // A pause the server could not match leaves the run going.
  let s = run(
    withVolumeJob(),
    server({ type: 'volume_started', job_id: 'v1', path: VOL, total_pages: 10, completed: 0 }),
    { kind: 'job_cancel', id: 'v1', now: 2000 },
  );
  assert.equal(s.jobs.v1.state, 'cancelling');
  s = reduce(s, server({ type: 'volume_error', job_id: 'v1', path: VOL, error: 'No such job', code: 'unknown_job' }));
  assert.equal(s.jobs.v1.state, 'running');
  assert.equal(s.jobs.v1.notice, 'No such job');

  // A queued volume is cancelled on the server (not only in this tab), and a lost connection interrupts it.
  s = run(withVolumeJob(), server({ type: 'volume_queued', job_id: 'v1', path: VOL, position: 1 }));
  assert.equal(reduce(s, { kind: 'job_cancel', id: 'v1', now: 2000 }).jobs.v1.state, 'cancelling');
  assert.equal(reduce(s, { kind: 'connection_lost', now: 2000 }).jobs.v1.state, 'interrupted');
});

test('volume runs of other tabs are joined from the jobs list, queued or midway', () => {
  const started_at = 1_700_000_000;
  const s = takeJobsList(
    initialState(),
    {
      type: 'jobs_list',
      jobs: [
        {
          kind: 'manga_volume',
          key: 'q1',
          path: 'files/c/b.cbz',
          progress: { position: 2 },
          stage: 'queued',
          started_at,
          owned: false,
        },
        {
          kind: 'manga_volume',
          key: 'r1',
          path: VOL,
          progress: { index: 4, total: 10, current: 4, stage: 'translate', stage_current: 5, stage_total: 6 },
          started_at,
          owned: true,
        },
      ],
    },
    5000,
  );
  const jobs = s.jobOrder.map((id) => s.jobs[id]);
  const queued = jobs.find((j) => j.key === 'q1')!;
  assert.deepEqual(
    [queued.kind, queued.target, queued.state, queued.queuePosition],
    ['volume', 'files/c/b.cbz', 'waiting', 2],
  );
  assert.equal(queued.attach, 'pending');
  const running = jobs.find((j) => j.key === 'r1')!;
  assert.deepEqual([running.state, running.total, running.current], ['running', 10, 4 + 5 / 6]);
  assert.deepEqual(
    running.items.map((r) => [r.index, r.state, r.stage]),
    [[4, 'running', 'translate']],
  );
});

test('an edited volume page is fetched again and marks the volume until its output is written', () => {
  const rendered = (volume?: string, index?: number): ServerMessage => ({
    type: 'manga_page_rendered',
    file_path: volume ?? 'files/p.png',
    volume,
    index,
    output_path: 'x',
    image: '',
    page: {} as never,
  });
  let s = reduce(initialState(), server(rendered()));
  assert.deepEqual(s.editedVolumes, {}, 'a workspace page is no volume');
  s = run(s, server(rendered(VOL, 2)), server(rendered(VOL, 2)));
  assert.equal(s.volumePageVersions[volumePageKey(VOL, 2)], 2);
  assert.equal(s.editedVolumes[VOL], true);
  assert.deepEqual(reduce(s, server({ type: 'volume_rebuilt', path: VOL, output_path: 'o' })).editedVolumes, {});
  const completed = reduce(
    s,
    server({
      type: 'volume_complete',
      job_id: 'x',
      path: VOL,
      output_path: 'o',
      translated: 1,
      unchanged: 0,
      failed: 0,
    }),
  );
  assert.deepEqual(completed.editedVolumes, {});
});

test('a page’s state: the live run while it works, the kept status otherwise', () => {
  const kept = (status: VolumePageState['status']): VolumePageState => ({ index: 0, status, image: null });
  const row = (state: 'running' | 'done' | 'failed' | 'skipped', extra = {}) => ({
    path: '0',
    index: 0,
    state,
    progress: 2,
    stageTotal: 6,
    ...extra,
  });
  const cases: Array<[string, VolumePageState | undefined, ReturnType<typeof row> | undefined, string]> = [
    ['nothing known', undefined, undefined, ''],
    ['kept: pending', kept('pending'), undefined, 'not translated'],
    ['kept: translated', kept('translated'), undefined, 'translated'],
    ['kept: unchanged', kept('unchanged'), undefined, 'no text: unchanged'],
    ['running over a kept failure', kept('failed'), row('running'), 'stage 2 of 6'],
    ['done in the run, status not caught up', kept('pending'), row('done', { changed: true }), 'translated'],
    ['done, nothing typeset, status not caught up', undefined, row('done', { changed: false }), 'no text: unchanged'],
    ['done in the run, status caught up', kept('unchanged'), row('done', { changed: false }), 'no text: unchanged'],
    ['failed in the run', kept('translated'), row('failed', { error: 'x' }), 'failed'],
    ['paused in the run', kept('pending'), row('skipped'), 'not translated'],
  ];
  for (const [name, page, r, text] of cases) assert.equal(volumeBadgeText(volumePageBadge(page, r)), text, name);
});

test('what the panel offers and says, by the kept status', () => {
  const pages = (n: number, failed = 0): VolumePageState[] =>
    Array.from({ length: n }, (_, i) => ({ index: i, status: i < failed ? 'failed' : 'pending', image: null }));
  const cases: Array<[number, number, number, string, string]> = [
    [0, 12, 0, 'translate', 'Not started'],
    [0, 12, 2, 'translate', 'Not finished; 2 failed, tried again on resume'],
    [5, 12, 0, 'resume', 'Partly translated: 5 of 12 pages'],
    [5, 12, 1, 'resume', 'Partly translated: 5 of 12 pages; 1 failed, tried again on resume'],
    [12, 12, 0, 'rebuild', 'Translated: all 12 pages'],
  ];
  for (const [completed, total, failed, next, text] of cases) {
    const status = { completed, total, pages: pages(total, failed) };
    assert.equal(volumeNext(status).kind, next, text);
    assert.equal(volumeStandText(status), text);
  }
  assert.equal(volumeNext(undefined).kind, 'translate');
});

test('editor replies are told apart by page: workspace images by path, volume pages by volume and index', () => {
  const file: EditedPage = { file: 'files/p.png' };
  const page2: EditedPage = { volume: VOL, index: 2 };
  const reply = (m: Partial<MangaPageMessage> & { type: MangaPageMessage['type'] }) => m as MangaPageMessage;
  const cases: Array<[string, EditedPage, MangaPageMessage, boolean]> = [
    ['own image', file, reply({ type: 'manga_page', file_path: 'files/p.png' }), true],
    ['another image', file, reply({ type: 'manga_page', file_path: 'files/q.png' }), false],
    [
      'a volume page is no image',
      file,
      reply({ type: 'manga_page', file_path: 'files/p.png', volume: 'files/p.png', index: 0 }),
      false,
    ],
    ['own page', page2, reply({ type: 'manga_page_rendered', file_path: VOL, volume: VOL, index: 2 }), true],
    ['another page', page2, reply({ type: 'manga_page', file_path: VOL, volume: VOL, index: 3 }), false],
    // Where index is a block's, the page is page_index.
    [
      'block of own page',
      page2,
      reply({ type: 'manga_block_retranslated', file_path: VOL, volume: VOL, page_index: 2, index: 0 }),
      true,
    ],
    [
      'block 2 of another page',
      page2,
      reply({ type: 'manga_page_mask', file_path: VOL, volume: VOL, page_index: 0, index: 2 }),
      false,
    ],
    [
      'page retranslated',
      page2,
      reply({ type: 'manga_page_retranslated', file_path: VOL, volume: VOL, page_index: 2 }),
      true,
    ],
    [
      'refusal naming the page',
      page2,
      reply({ type: 'manga_page_error', file_path: VOL, volume: VOL, index: 2 }),
      true,
    ],
    ['refusal naming the volume only', page2, reply({ type: 'manga_page_error', file_path: VOL, volume: VOL }), true],
    [
      'refusal of another page',
      page2,
      reply({ type: 'manga_page_error', file_path: VOL, volume: VOL, index: 1 }),
      false,
    ],
    [
      'refusal of another volume',
      page2,
      reply({ type: 'manga_page_error', file_path: 'files/o.cbz', volume: 'files/o.cbz' }),
      false,
    ],
  ];
  for (const [name, p, m, want] of cases) assert.equal(isReplyAbout(p, m), want, name);
});

test('volume pages and outputs: page URLs like file URLs, outputs beside the volume and read back to it', () => {
  assert.equal(volumePageUrl('files/a b/v#1.cbz', 0), '/pages/a%20b/v%231.cbz/0');
  assert.equal(volumePageUrl('files/vol.cbz', 12), '/pages/vol.cbz/12');
  assert.equal(volumeOutputPath('files/d/Vol 1.cb7', 'cbz'), 'files/d/Vol 1_translated.cbz');
  assert.equal(volumeOutputPath('files/d/Vol 1.cb7', 'pdf'), 'files/d/Vol 1_translated.pdf');
  assert.equal(volumeOutputPath('files/d/Vol 1.cb7', 'folder'), 'files/d/Vol 1_translated');
  assert.ok(outputCandidates('files/d/v_translated.pdf').some((c) => c.source === 'files/d/v.pdf'));
  const tree: DirNode = {
    name: 'files',
    path: 'files',
    type: 'directory',
    children: [
      { name: 'v.cbr', path: 'files/v.cbr', type: 'file', size: 1, modified: '' },
      { name: 'v_translated.cbz', path: 'files/v_translated.cbz', type: 'file', size: 1, modified: '' },
      {
        name: 'v_translation_progress.json',
        path: 'files/v_translation_progress.json',
        type: 'file',
        size: 1,
        modified: '',
      },
    ],
  };
  const idx = buildIndex(tree);
  assert.equal(idx.sourceByOutput.get('files/v_translated.cbz'), 'files/v.cbr');
  assert.equal(idx.sourceByOutput.get('files/v_translation_progress.json'), 'files/v.cbr');
});

// Text files and text folders.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import {
  launchBrowser,
  openApp,
  startWorld,
  useFakeEngine,
  openSideTab,
  screenshot,
  waitForFile,
  assertProtocolClean,
  type World,
  type Tab,
} from './harness';
import type { Browser } from './pw';
import { HELLO } from './fixtures';
import { selectPath, jobCard, badge } from './shared';

const lines = (n: number, tag: string) => Array.from({ length: n }, (_, i) => `${tag} line ${i + 1}`).join('\n') + '\n';

describe('text files and folders', () => {
  let world: World;
  let browser: Browser;
  let tab: Tab;

  before(async () => {
    world = await startWorld({
      'texts/hello.txt': HELLO,
      'texts/slow.txt': lines(6, 'slow'),
      'texts/empty.txt': '',
      'queue/a.txt': lines(3, 'a'),
      'queue/b.txt': lines(3, 'b'),
      'batch/a.txt': lines(2, 'ba'),
      'batch/empty.txt': '\n\n',
      'batch/sub/c.txt': lines(2, 'bc'),
      'slowbatch/1.txt': lines(2, 's1'),
      'slowbatch/2.txt': lines(2, 's2'),
      'slowbatch/3.txt': lines(2, 's3'),
      'slowbatch/4.txt': lines(2, 's4'),
    });
    browser = await launchBrowser();
    tab = await openApp(browser);
    // Each line alone: the tests below pace and stop jobs between lines.
    await useFakeEngine(tab.page, world.fake, 'bubble');
  });
  after(async () => {
    await browser?.close();
    await world?.close();
  });

  it('translates a file to the end, links the output, and shows it side by side line by line', async () => {
    const { page } = tab;
    await selectPath(page, 'files/texts/hello.txt');
    await openSideTab(page, 'Actions');
    await page.getByRole('button', { name: 'Translate file' }).click();
    const card = jobCard(page, 'files/texts/hello.txt');
    await badge(card, 'Done').waitFor();
    await card.getByText('3 of 3 lines (100 %)').waitFor();
    // A request per line, whose cost the service reported.
    await card.getByText('Engine use: 3 requests · 30 tokens in · 15 out').waitFor();
    await card.getByRole('link', { name: 'files/texts/hello_translation.txt' }).waitFor();
    await page
      .getByRole('tree', { name: 'Workspace files' })
      .getByRole('treeitem', { name: /^hello_translation\.txt/ })
      .waitFor();
    assert.equal(
      readFileSync(world.file('texts/hello_translation.txt'), 'utf8'),
      'FR:Hello\r\n\r\nFR:World ünïcödé — 日本語\r\nFR:Last line\r\n',
    );

    await page.getByRole('button', { name: 'Open side by side' }).click();
    const view = page.getByRole('region', { name: 'hello.txt side by side' });
    await view.getByText('FR:Last line').waitFor();
    const rows = await view
      .locator('.text-row:not(.head)')
      .evaluateAll((els) => els.map((e) => [...e.querySelectorAll('.cell')].map((c) => c.textContent)));
    assert.deepEqual(rows, [
      ['Hello', 'FR:Hello'],
      ['', ''],
      ['World ünïcödé — 日本語', 'FR:World ünïcödé — 日本語'],
      ['Last line', 'FR:Last line'],
    ]);
    await screenshot(page, 'text-side-by-side-light');
    tab.assertClean();
  });

  it('cancels a slow file: Cancelled, not an error, and no output', async () => {
    const { page } = tab;
    world.fake.delayMs = 300;
    await selectPath(page, 'files/texts/slow.txt');
    await page.getByRole('button', { name: 'Translate file' }).click();
    const card = jobCard(page, 'files/texts/slow.txt');
    await card.getByText(/[12] of 6 lines/).waitFor();
    await card.getByRole('progressbar', { name: 'Progress of files/texts/slow.txt' }).waitFor();
    await card.getByText(/elapsed \d+ s/).waitFor();
    await card.getByRole('button', { name: /^Cancel/ }).click();
    await badge(card, 'Cancelled').waitFor();
    await card.getByText('Partial work is discarded; no output was written.').waitFor();
    assert.equal(await card.getByRole('alert').count(), 0, 'a cancel is not shown as an error');
    world.fake.delayMs = 0;
    assert.equal(existsSync(world.file('texts/slow_translation.txt')), false);
    tab.assertClean();
  });

  it('queues a second file instead of replacing the running one', async () => {
    const { page } = tab;
    world.fake.delayMs = 200;
    await selectPath(page, 'files/queue/a.txt');
    await page.getByRole('button', { name: 'Translate file' }).click();
    await selectPath(page, 'files/queue/b.txt');
    await page.getByRole('button', { name: 'Translate file' }).click();
    await badge(jobCard(page, 'files/queue/b.txt'), 'Queued').waitFor();
    await badge(jobCard(page, 'files/queue/b.txt'), 'Done').waitFor({ timeout: 15_000 });
    world.fake.delayMs = 0;
    await waitForFile(world.file('queue/a_translation.txt'));
    await waitForFile(world.file('queue/b_translation.txt'));
    const dock = page.getByRole('region', { name: 'Jobs and log' }).or(page.locator('section.dock'));
    assert.ok((await dock.getByText('files/queue/a.txt').count()) > 0);
    tab.assertClean();
  });

  it('shows the empty file’s error with a hint', async () => {
    const { page } = tab;
    await selectPath(page, 'files/texts/empty.txt');
    await page.getByRole('button', { name: 'Translate file' }).click();
    const card = jobCard(page, 'files/texts/empty.txt');
    await card.getByRole('alert').getByText('File is empty or contains only blank lines').waitFor();
    await card.getByText('There is nothing to translate in this file.').waitFor();
    tab.assertClean();
  });

  it('translates a folder with a per-file table, an error row and the final counts', async () => {
    const { page } = tab;
    await selectPath(page, 'files/batch');
    await page.getByText('3 text files in this folder and below.').waitFor();
    await page.getByRole('button', { name: 'Translate all texts' }).click();
    const card = jobCard(page, 'files/batch');
    await card.getByText('✓ 2 succeeded').waitFor();
    await card.getByText('✕ 1 failed').waitFor();
    await badge(card, 'Done').waitFor();
    const table = card.getByRole('table');
    await table
      .getByRole('row', { name: /empty\.txt.*failed/ })
      .getByText('File is empty or contains only blank lines')
      .waitFor();
    await table.getByRole('link', { name: 'c_translated.txt' }).waitFor();
    await card.getByRole('progressbar', { name: 'Progress of files/batch' }).waitFor();
    assert.equal(
      await card.getByRole('progressbar', { name: 'Progress of files/batch' }).getAttribute('aria-valuenow'),
      '100',
    );
    tab.assertClean();
  });

  it('cancels a folder mid-way and keeps the files already done', async () => {
    const { page } = tab;
    world.fake.delayMs = 250;
    await selectPath(page, 'files/slowbatch');
    await page.getByRole('button', { name: 'Translate all texts' }).click();
    const card = jobCard(page, 'files/slowbatch');
    await card.getByText('✓ 1 succeeded').waitFor({ timeout: 15_000 });
    await card.getByRole('button', { name: /^Cancel/ }).click();
    const notice = card.getByText(/^Cancelled after (\d+) files?; (its output stays|their outputs stay)\.$/);
    await notice.waitFor();
    world.fake.delayMs = 0;
    const n = Number(/after (\d+) file/.exec((await notice.textContent()) ?? '')![1]);
    assert.ok(n >= 1 && n < 4, `cancelled after ${n}`);
    for (let i = 1; i <= n; i++)
      assert.ok(existsSync(world.file(`slowbatch/${i}_translated.txt`)), `output ${i} stays`);
    assert.ok(!existsSync(world.file('slowbatch/4_translated.txt')));
    await screenshot(page, 'jobs-dock-light');
    await assertProtocolClean(page);
    tab.assertClean();
  });
});

// EPUB books: status, cancel, resume, the progress file, and folders.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import {
  launchBrowser,
  openApp,
  startWorld,
  useFakeEngine,
  openSideTab,
  waitForFile,
  screenshot,
  assertProtocolClean,
  type World,
  type Tab,
} from './harness';
import type { Browser } from './pw';
import { makeEpub } from './zip';
import { selectPath, jobCard, badge } from './shared';

const PARAS = ['Chapter one', 'It was a dark night.', 'The rain fell.', 'Wind came.', 'The end came.', 'Epilogue'];

describe('EPUB books', () => {
  let world: World;
  let browser: Browser;
  let tab: Tab;

  before(async () => {
    world = await startWorld({
      'books/novel.epub': makeEpub('Novel', PARAS),
      'library/a.epub': makeEpub('A', ['Alpha', 'Beta']),
      'library/blank.epub': makeEpub('Blank', []),
    });
    browser = await launchBrowser();
    tab = await openApp(browser);
    await useFakeEngine(tab.page, world.fake, 'bubble');
    await openSideTab(tab.page, 'Actions');
  });
  after(async () => {
    await browser?.close();
    await world?.close();
  });

  it('starts, cancels after two segments, shows the progress file, resumes from N+1 and completes', async () => {
    const { page } = tab;
    await selectPath(page, 'files/books/novel.epub');
    const panel = page.locator('#side-panel');
    await panel.getByText('Not started').waitFor();
    world.fake.delayMs = 400;
    await panel.getByRole('button', { name: 'Translate book' }).click();
    const card = jobCard(panel, 'files/books/novel.epub');
    await card.getByText('Extracting paragraphs…').waitFor();
    await card.getByText(/^[2-4] of 6 segments/).waitFor({ timeout: 15_000 });
    await page.getByRole('region', { name: 'Latest segments' }).getByText('FR:Chapter one').waitFor();
    await screenshot(page, 'book-running-light');
    await card.getByRole('button', { name: /^Cancel/ }).click();
    const saved = card.getByText(/^Progress saved at (\d) of 6; Resume continues from (\d)\.$/);
    await saved.waitFor();
    world.fake.delayMs = 0;
    const n = Number(/saved at (\d)/.exec((await saved.textContent()) ?? '')![1]);
    assert.ok(n >= 2 && n < 6, `cancelled at ${n}`);
    await panel.getByText(`Partly translated ${n} of 6`).waitFor();
    await panel.getByText('Resuming keeps the translations already made').waitFor();

    // The progress file's table: done rows and pending ones.
    await panel.getByRole('button', { name: 'Show progress file' }).click();
    const table = page.getByRole('region', { name: 'Segments and translations' });
    await table.getByText(`FR:${PARAS[n - 1]}`).waitFor();
    assert.equal(await table.getByText('pending').count(), 6 - n);

    await selectPath(page, 'files/books/novel.epub');
    // Slow enough that the viewer reads the earlier rows before the finished
    // book's progress file is deleted.
    world.fake.delayMs = 150;
    await panel.getByRole('button', { name: 'Resume' }).click();
    const card2 = jobCard(panel, 'files/books/novel.epub');
    await badge(card2, 'Done').waitFor({ timeout: 15_000 });
    world.fake.delayMs = 0;
    await waitForFile(world.file('books/novel_translation.txt'));
    const out = readFileSync(world.file('books/novel_translation.txt'), 'utf8');
    assert.equal(out.trim().split(/\n\n/).length, 6);
    // The resumed run started at N+1: the fake saw only the remaining segments.
    const feed = page.getByRole('region', { name: 'Latest segments' });
    assert.equal(await feed.getByText(`FR:${PARAS[n]}`).count(), 1);
    await card2.getByRole('link', { name: 'files/books/novel_translation.txt' }).click();
    await page
      .getByRole('region', { name: /novel_translation\.txt/ })
      .getByText('FR:Epilogue')
      .waitFor();
    await selectPath(page, 'files/books/novel.epub');
    await panel.getByText('Translated', { exact: true }).waitFor();
    assert.ok(!existsSync(world.file('books/novel_translation_progress.json')));
    tab.assertClean();
  });

  it('translates a folder of books and reports a book without text as failed', async () => {
    const { page } = tab;
    const panel = page.locator('#side-panel');
    await selectPath(page, 'files/library');
    await page.getByText('Folder runs do not resume').waitFor();
    await page.getByRole('button', { name: 'Translate all books' }).click();
    const card = jobCard(panel, 'files/library');
    await badge(card, 'Done').waitFor({ timeout: 15_000 });
    await card.getByText('✓ 1 succeeded').waitFor();
    await card.getByText('✕ 1 failed').waitFor();
    await card
      .getByRole('row', { name: /blank\.epub/ })
      .getByText('No translatable text found in this EPUB')
      .waitFor();
    await card.getByRole('link', { name: 'a_translated.txt' }).waitFor();
    await assertProtocolClean(page);
    tab.assertClean();
  });
});

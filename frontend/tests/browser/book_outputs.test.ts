// Book outputs as books, a book side by side with its translation, and
// folder runs that skip files already translated.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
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
import type { Browser, Page } from './pw';
import { makeEpub } from './zip';
import { selectPath, jobCard, badge } from './shared';

// Long enough that the side-by-side view shows it in pages.
const PARAS = Array.from({ length: 230 }, (_, i) => `Paragraph ${i + 1}.`);

describe('book outputs', () => {
  let world: World;
  let browser: Browser;
  let tab: Tab;

  before(async () => {
    world = await startWorld({
      'shelf/tale.epub': makeEpub('Tale', PARAS),
      'notes/a.txt': 'alpha\n',
      'notes/b.txt': 'beta\n',
      'notes/a_translated.txt': 'kept from an earlier run\n',
    });
    browser = await launchBrowser();
    tab = await openApp(browser);
    // The viewer's segment feed may ask for the progress file just as the
    // finished book's file is deleted; the browser logs that 404.
    tab.allow.push(/tale_translation_progress\.json/);
    await useFakeEngine(tab.page, world.fake);
    await openSideTab(tab.page, 'Actions');
  });
  after(async () => {
    await browser?.close();
    await world?.close();
  });

  async function sideBySide(page: Page) {
    const table = page.getByRole('region', { name: 'tale.epub side by side' });
    await table.getByText('FR:Paragraph 1.', { exact: true }).waitFor();
    return table;
  }

  it('writes a bilingual book, lists it, and shows the book side by side a page at a time', async () => {
    const { page } = tab;
    const panel = page.locator('#side-panel');
    await selectPath(page, 'files/shelf/tale.epub');
    await panel.getByText('Not started').waitFor();
    await panel.getByLabel('Bilingual book (.epub)').check();
    await panel.getByText('tale_bilingual.epub', { exact: true }).waitFor();
    await panel.getByRole('button', { name: 'Translate book' }).click();
    await badge(jobCard(panel, 'files/shelf/tale.epub'), 'Done').waitFor({ timeout: 60_000 });
    await waitForFile(world.file('shelf/tale_bilingual.epub'));
    const outputs = panel.getByRole('list', { name: 'Outputs of this book' });
    await outputs.getByRole('link', { name: 'tale_bilingual.epub', exact: true }).waitFor();
    await outputs.getByRole('link', { name: 'Download tale_bilingual.epub' }).waitFor();
    await screenshot(page, 'book-outputs-light');

    await panel.getByRole('button', { name: 'Side by side' }).click();
    const table = await sideBySide(page);
    await page.getByText('230 segments, all translated').waitFor();
    const pager = page.getByRole('navigation', { name: 'Pages of segments' });
    await pager.getByText('Segments 1–100 of 230').waitFor();
    assert.equal(await table.getByRole('row').count(), 101, 'a page of 100 rows and the heading');
    await screenshot(page, 'book-side-by-side-light');
    await pager.getByRole('button', { name: 'Next' }).click();
    await table.getByText('FR:Paragraph 101.', { exact: true }).waitFor();
    await pager.getByLabel('Go to segment').fill('230');
    await pager.getByRole('button', { name: 'Go' }).click();
    await pager.getByText('Segments 201–230 of 230').waitFor();
    await table.getByText('FR:Paragraph 230.', { exact: true }).waitFor();

    // The output opens as a result, not as a book to translate again.
    await outputs.getByRole('link', { name: 'tale_bilingual.epub', exact: true }).click();
    const viewer = page.locator('.viewer-body');
    await viewer.getByRole('heading', { name: 'Bilingual book' }).waitFor();
    await viewer.getByRole('link', { name: 'Download tale_bilingual.epub' }).waitFor();
    tab.assertClean();
  });

  it('leaves earlier outputs out of a folder run and skips files already translated', async () => {
    const { page } = tab;
    await selectPath(page, 'files/notes');
    const texts = page.getByRole('region', { name: 'Text files in this folder' });
    await texts.getByText('2 text files in this folder and below.').waitFor();
    await texts.getByText(/1 more file is an output of earlier runs/).waitFor();
    await texts.getByLabel('Skip files already translated').check();
    await texts.getByRole('button', { name: 'Translate all texts' }).click();
    const card = jobCard(page, 'files/notes');
    await badge(card, 'Done').waitFor();
    await card.getByText('✓ 1 succeeded').waitFor();
    await card.getByRole('row', { name: /a\.txt.*skipped/ }).waitFor();
    await card.getByRole('link', { name: 'b_translated.txt' }).waitFor();
    assert.equal(readFileSync(world.file('notes/a_translated.txt'), 'utf8'), 'kept from an earlier run\n');
    await card.getByRole('table').scrollIntoViewIfNeeded();
    await screenshot(page, 'folder-skip-existing-light');
    await selectPath(page, 'files/notes/b.txt');
    await page
      .getByRole('group', { name: 'Output' })
      .getByLabel('Bilingual (original line, then translation)')
      .waitFor();
    await screenshot(page, 'text-file-output-mode-light');
    await assertProtocolClean(page);
    tab.assertClean();
  });

  it('looks right in the dark theme', async () => {
    const dark = await openApp(browser, { colorScheme: 'dark' });
    try {
      const { page } = dark;
      await openSideTab(page, 'Actions');
      await selectPath(page, 'files/shelf/tale.epub');
      const panel = page.locator('#side-panel');
      await panel
        .getByRole('list', { name: 'Outputs of this book' })
        .getByRole('link', { name: 'tale_bilingual.epub', exact: true })
        .waitFor();
      await panel.getByRole('button', { name: 'Side by side' }).click();
      await sideBySide(page);
      await screenshot(page, 'book-side-by-side-dark');
      await selectPath(page, 'files/notes');
      await page
        .getByRole('region', { name: 'Text files in this folder' })
        .getByLabel('Skip files already translated')
        .waitFor();
      await screenshot(page, 'folder-skip-existing-dark');
      await selectPath(page, 'files/shelf');
      const books = page.getByRole('region', { name: 'Books in this folder' });
      await books.getByText('1 book in this folder and below.').waitFor();
      await books.getByLabel('Skip files already translated').scrollIntoViewIfNeeded();
      await screenshot(page, 'folder-book-options-dark');
      dark.assertClean();
    } finally {
      await dark.context.close();
    }
  });
});

// Changing the workspace from the page, a second tab that follows the
// first, and a reload in the middle of a book.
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
import type { Browser, Page } from './pw';
import { makeEpub } from './zip';
import { selectPath, jobCard, badge, dropFiles } from './shared';

const uploadRow = (page: Page, name: string) =>
  page.getByRole('list', { name: 'Uploads' }).getByRole('listitem').filter({ hasText: name });

describe('live workspace and tabs', () => {
  let world: World;
  let browser: Browser;
  let tab: Tab;

  before(async () => {
    world = await startWorld({
      'inbox/': '',
      'texts/hello.txt': 'Hello\n',
      'texts/keep.txt': 'keep\n',
      'old/one.txt': '1\n',
      'old/deeper/two.txt': '2\n',
      'books/long.epub': makeEpub(
        'Long',
        Array.from({ length: 10 }, (_, i) => `Paragraph ${i + 1}.`),
      ),
    });
    browser = await launchBrowser();
    tab = await openApp(browser);
  });
  after(async () => {
    await browser?.close();
    await world?.close();
  });

  it('uploads files dropped on a folder, asks before replacing one, and explains a refusal', async () => {
    const { page } = tab;
    await page.getByRole('treeitem', { name: 'inbox', exact: true }).waitFor();
    await dropFiles(page, '[data-path="files/inbox"]', [{ name: 'notes.txt', data: '' }], true);
    await page.getByRole('status').filter({ hasText: 'Drop to upload into files/inbox' }).waitFor();
    await screenshot(page, 'upload-drag-light');
    await dropFiles(page, '[data-path="files/inbox"]', [
      { name: 'notes.txt', data: 'first notes\n' },
      { name: 'scan.bmp', data: 'BM' },
    ]);
    await badge(uploadRow(page, 'notes.txt'), 'Uploaded').waitFor();
    await uploadRow(page, 'scan.bmp').getByText('Not uploaded: the workspace does not take .bmp files.').waitFor();
    assert.equal(readFileSync(world.file('inbox/notes.txt'), 'utf8'), 'first notes\n');
    assert.ok(!existsSync(world.file('inbox/scan.bmp')));
    await page.getByRole('treeitem', { name: /^notes\.txt/ }).waitFor();

    // The same name again: the page asks; keeping leaves the file alone.
    await page.getByRole('button', { name: 'Clear finished' }).click();
    await dropFiles(page, '[data-path="files/inbox/notes.txt"]', [{ name: 'notes.txt', data: 'second notes\n' }]);
    const ask = page.getByRole('dialog', { name: 'Replace the existing file?' });
    await ask.getByText('files/inbox/notes.txt').waitFor();
    await screenshot(page, 'upload-replace-light');
    await ask.getByRole('button', { name: 'Keep the existing file' }).click();
    await badge(uploadRow(page, 'notes.txt'), 'Skipped').waitFor();
    assert.equal(readFileSync(world.file('inbox/notes.txt'), 'utf8'), 'first notes\n');

    await dropFiles(page, '[data-path="files/inbox"]', [{ name: 'notes.txt', data: 'second notes\n' }]);
    await ask.getByRole('button', { name: 'Replace' }).click();
    await badge(uploadRow(page, 'notes.txt'), 'Replaced').waitFor();
    assert.equal(readFileSync(world.file('inbox/notes.txt'), 'utf8'), 'second notes\n');
    await screenshot(page, 'uploads-light');
    tab.assertClean();
  });

  it('makes a folder, renames a file that is open, refuses a taken name, and deletes a folder after confirmation', async () => {
    const { page } = tab;
    const tree = page.getByRole('tree', { name: 'Workspace files' });
    await selectPath(page, 'files/texts');
    await page.getByRole('button', { name: 'New folder', exact: true }).click();
    const create = page.getByRole('dialog', { name: 'New folder' });
    await create.getByLabel('Name').fill('drafts');
    await create.getByRole('button', { name: 'Create folder' }).click();
    await create.waitFor({ state: 'detached' });
    await tree.getByRole('treeitem', { name: 'drafts', exact: true }).waitFor();
    assert.ok(existsSync(world.file('texts/drafts')));

    await selectPath(page, 'files/texts/hello.txt');
    await page.getByRole('region', { name: 'Contents of hello.txt' }).getByText('Hello').waitFor();
    await tree.locator('[data-path="files/texts/hello.txt"]').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Rename…' }).click();
    const rename = page.getByRole('dialog', { name: 'Rename hello.txt' });
    const name = rename.getByLabel('Name');
    await name.fill('keep.txt');
    await rename.getByText('keep.txt already exists in files/texts.').waitFor();
    assert.equal(await rename.getByRole('button', { name: 'Rename' }).isEnabled(), false);
    await name.fill('greeting.txt');
    await screenshot(page, 'rename-light');
    await name.press('Enter');
    await rename.waitFor({ state: 'detached' });
    await page.getByRole('tab', { name: 'greeting.txt' }).waitFor();
    await page.getByRole('region', { name: 'Contents of greeting.txt' }).getByText('Hello').waitFor();
    await tree.getByRole('treeitem', { name: /^greeting\.txt/ }).waitFor();
    assert.ok(existsSync(world.file('texts/greeting.txt')) && !existsSync(world.file('texts/hello.txt')));

    // Delete by key, cancelled; then through the menu, confirmed.
    await selectPath(page, 'files/old');
    await tree.locator('[data-path="files/old"]').press('Delete');
    const del = page.getByRole('dialog', { name: 'Delete old?' });
    await del.getByText('and the 2 files in it will be deleted.').waitFor();
    await screenshot(page, 'delete-light');
    await del.getByRole('button', { name: 'Cancel' }).click();
    assert.ok(existsSync(world.file('old/deeper/two.txt')));
    await tree.locator('[data-path="files/old"]').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Delete…' }).click();
    await del.getByRole('button', { name: 'Delete' }).click();
    await tree.getByRole('treeitem', { name: 'old', exact: true }).waitFor({ state: 'detached' });
    assert.ok(!existsSync(world.file('old')));
    await assertProtocolClean(page);
    tab.assertClean();
  });

  it('shows a second tab the engine, pair and stored settings the first one changed', async () => {
    const other = await openApp(browser, { colorScheme: 'dark' });
    try {
      await other.page.getByTestId('active-engine').filter({ hasText: 'google' }).waitFor();
      await useFakeEngine(tab.page, world.fake, 'bubble');
      // No reload and no focus change: the broadcast alone brings it.
      await other.page.getByTestId('active-engine').filter({ hasText: 'litellm' }).waitFor();
      await openSideTab(other.page, 'Engines');
      await other.page
        .locator('tr[data-engine=litellm]')
        .locator('.badge', { hasText: /Active$/ })
        .waitFor();
      assert.equal(await other.page.getByLabel('Model', { exact: true }).inputValue(), 'openai/fake-model');
      assert.equal(
        await other.page.getByLabel('API base (optional)', { exact: true }).inputValue(),
        world.fake.apiBase,
      );
      await other.page.getByTestId('key-stored').scrollIntoViewIfNeeded();
      await screenshot(other.page, 'llm-form-stored-dark');
      assert.equal(await other.page.getByLabel('API key', { exact: true }).inputValue(), '', 'the key is never shown');

      const pair = tab.page.getByRole('region', { name: 'Language pair for text and book jobs' });
      await pair.getByLabel('From').selectOption('en');
      await pair.getByLabel('To').selectOption('de');
      await pair.getByRole('button', { name: 'Apply pair' }).click();
      await other.page.getByRole('button', { name: /^Engine: .* litellm, en to de/ }).waitFor();
      await screenshot(other.page, 'second-tab-engines-dark');

      // A refused load says why, in the tab that asked.
      await other.page.getByRole('button', { name: 'Load Offline model', exact: true }).click();
      await other.page.getByText(/^Model file not found: .*models\/translation\/Offline_Global_Model\.gguf/).waitFor();
      await assertProtocolClean(other.page);
      other.assertClean();
    } finally {
      await other.context.close();
    }
    tab.assertClean();
  });

  it('joins a book job again after a reload and sees it finish; a partly translated book can be started over', async () => {
    const { page } = tab;
    await openSideTab(page, 'Actions');
    world.fake.delayMs = 300;
    await selectPath(page, 'files/books/long.epub');
    const panel = page.locator('#side-panel');
    await panel.getByRole('button', { name: 'Translate book' }).click();
    await jobCard(panel, 'files/books/long.epub')
      .getByText(/^[2-5] of 10 segments/)
      .waitFor({ timeout: 15_000 });

    // The reload is allowed past the page's "jobs are running" question.
    const leave = (d: { accept(): Promise<void> }) => void d.accept();
    page.on('dialog', leave);
    await page.reload();
    page.off('dialog', leave);
    await page.getByRole('status', { name: 'Connection: Connected' }).waitFor();
    const row = page.locator('.job-row').filter({ hasText: 'files/books/long.epub' });
    await row.getByText('Joined: started in another tab or before this page was reloaded.').waitFor();
    await selectPath(page, 'files/books/long.epub');
    await openSideTab(page, 'Actions');
    const card = jobCard(panel, 'files/books/long.epub');
    await card.getByText(/^[3-9] of 10 segments/).waitFor({ timeout: 15_000 });
    await screenshot(page, 'book-rejoined-light');
    await badge(card, 'Done').waitFor({ timeout: 20_000 });
    await waitForFile(world.file('books/long_translation.txt'));
    assert.equal(readFileSync(world.file('books/long_translation.txt'), 'utf8').trim().split(/\n\n/).length, 10);
    await panel.getByText('Translated', { exact: true }).waitFor();

    // Partly translated again, then started over.
    await panel.getByRole('button', { name: 'Translate again' }).click();
    const again = jobCard(panel, 'files/books/long.epub');
    await again.getByText(/^[2-5] of 10 segments/).waitFor({ timeout: 15_000 });
    await again.getByRole('button', { name: /^Cancel/ }).click();
    await panel.getByText(/^Partly translated \d of 10/).waitFor();
    world.fake.delayMs = 0;
    await panel.getByRole('button', { name: 'Start this book over…' }).click();
    const over = page.getByRole('dialog', { name: 'Start long.epub over?' });
    await over.getByText('long_translation_progress.json').waitFor();
    await over.getByRole('button', { name: 'Start over' }).click();
    await over.waitFor({ state: 'detached' });
    await waitForFile(world.file('books/long_translation_progress.json'), false);
    await panel.getByText('Translated', { exact: true }).waitFor();
    assert.equal(await panel.getByRole('button', { name: 'Resume' }).count(), 0);
    await assertProtocolClean(page);
    tab.assertClean();
  });
});

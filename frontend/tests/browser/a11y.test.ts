// Keyboard-only use, accessible names, and the screens in both themes.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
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
import type { Browser, Page } from './pw';
import { standardFixtures } from './fixtures';
import { selectPath, jobCard, badge, unnamedControls } from './shared';

async function focusedPath(page: Page): Promise<string | null> {
  return page.evaluate(() => document.activeElement?.getAttribute('data-path') ?? null);
}

// Focus moves with the next render; wait for it rather than read it at once.
async function expectFocus(page: Page, path: string): Promise<void> {
  await page
    .waitForFunction((p) => document.activeElement?.getAttribute('data-path') === p, path, { timeout: 3000 })
    .catch(async () => {
      assert.equal(await focusedPath(page), path);
    });
}

describe('keyboard, names and themes', () => {
  let world: World;
  let browser: Browser;
  let tab: Tab;

  before(async () => {
    world = await startWorld(standardFixtures());
    browser = await launchBrowser();
    tab = await openApp(browser);
    await useFakeEngine(tab.page, world.fake);
  });
  after(async () => {
    await browser?.close();
    await world?.close();
  });

  it('translates a text file with the keyboard only: tree arrows, Enter, the actions menu', async () => {
    const { page } = tab;
    await page.reload();
    await page.getByRole('status', { name: 'Connection: Connected' }).waitFor();
    await page.getByRole('treeitem').first().waitFor();
    // Tab from the top of the page into the tree.
    for (let i = 0; i < 30 && !(await focusedPath(page)); i++) await page.keyboard.press('Tab');
    await expectFocus(page, 'files/books');
    await page.keyboard.press('End');
    await expectFocus(page, 'files/texts');
    await page.keyboard.press('ArrowRight');
    await page.getByRole('treeitem', { name: /^hello\.txt/ }).waitFor();
    await page.keyboard.press('ArrowRight');
    await expectFocus(page, 'files/texts/empty.txt');
    await page.keyboard.type('s');
    await expectFocus(page, 'files/texts/second.txt');
    await page.keyboard.press('Enter');
    await page.getByRole('region', { name: 'Contents of second.txt' }).getByText('Three').waitFor();
    await page.keyboard.press('Shift+F10');
    const menu = page.getByRole('menu', { name: 'Actions for files/texts/second.txt' });
    await menu.waitFor();
    // The menu takes focus with its next render: a key pressed before that
    // goes elsewhere.
    await page.waitForFunction(() => document.activeElement?.closest('[role="menu"]') != null);
    await page.keyboard.press('ArrowDown');
    await page
      .waitForFunction(() => document.activeElement?.textContent === 'Translate', undefined, { timeout: 3000 })
      .catch(() => {});
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Translate');
    await page.keyboard.press('Enter');
    await badge(jobCard(page, 'files/texts/second.txt'), 'Done').waitFor();
    await waitForFile(world.file('texts/second_translation.txt'));
    // Left goes back to the parent folder and closes it.
    await page.locator('[data-path="files/texts/second.txt"]').focus();
    await page.keyboard.press('ArrowLeft');
    await expectFocus(page, 'files/texts');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.locator('[data-path="files/texts"]').getAttribute('aria-expanded'), 'false');
    tab.assertClean();
  });

  it('translates a string with the keyboard, and shortcuts do not fire while typing', async () => {
    const { page } = tab;
    await openSideTab(page, 'Actions');
    await page.getByRole('tab', { name: 'Actions', exact: true }).focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Translate text');
    const input = page.getByLabel('Text to translate');
    for (let i = 0; i < 10 && !(await input.evaluate((el) => el === document.activeElement)); i++)
      await page.keyboard.press('Tab');
    await page.keyboard.type('Why? +0');
    assert.equal(await page.getByRole('dialog').count(), 0, '? typed in a field does not open the shortcuts');
    await page.keyboard.press('Control+Enter');
    await page.locator('output[aria-label=Translation]').filter({ hasText: 'FR:Why? +0' }).waitFor();
    // Outside a field, ? opens the list and Esc closes it, giving focus back.
    await page.getByRole('heading', { name: 'Workspace' }).click();
    await page.keyboard.press('?');
    await page.getByRole('dialog', { name: 'Keyboard shortcuts' }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    tab.assertClean();
  });

  it('gives every control an accessible name', async () => {
    const { page } = tab;
    await selectPath(page, 'files/books');
    for (const name of ['Actions', 'Translate text', 'Engines', 'Settings'] as const) {
      await openSideTab(page, name);
      assert.deepEqual(await unnamedControls(page), [], `unnamed controls with ${name} open`);
    }
    await page.getByRole('tab', { name: /^Log/ }).click();
    assert.deepEqual(await unnamedControls(page), []);
    await page.getByRole('tab', { name: /^Jobs/ }).click();
    assert.ok((await page.getByRole('progressbar').count()) > 0);
    assert.deepEqual(await unnamedControls(page), []);
  });

  it('saves the main screens in light and dark, at 1280 and 1024 px', async () => {
    for (const scheme of ['light', 'dark'] as const) {
      for (const width of [1280, 1024]) {
        const t = await openApp(browser, { colorScheme: scheme, width, height: 800 });
        const page = t.page;
        const tag = `${scheme}-${width}`;
        await selectPath(page, 'files/texts/hello.txt');
        if (width < 1280) await page.getByRole('button', { name: 'Tools' }).click();
        await openSideTab(page, 'Actions');
        await page.getByRole('button', { name: 'Translate file' }).click();
        await badge(jobCard(page, 'files/texts/hello.txt'), 'Done').waitFor();
        await page.getByRole('button', { name: 'Open side by side' }).click();
        await page.getByRole('region', { name: 'hello.txt side by side' }).getByText('FR:Hello').waitFor();
        if (width < 1280) await page.keyboard.press('Escape');
        await screenshot(page, `workbench-${tag}`);
        await openSideTab(page, 'Engines');
        await screenshot(page, `engines-${tag}`);
        await selectPath(page, 'files/books/novel.epub');
        await openSideTab(page, 'Actions');
        await page.locator('#side-panel').getByText('Not started').waitFor();
        await screenshot(page, `book-${tag}`);
        await openSideTab(page, 'Translate text');
        await page.getByLabel('Text to translate').fill('Good evening');
        await page.keyboard.press('Control+Enter');
        await page.locator('output[aria-label=Translation]').filter({ hasText: 'FR:Good evening' }).waitFor();
        await screenshot(page, `strings-${tag}`);
        await page.getByRole('tab', { name: /^Log/ }).click();
        await screenshot(page, `log-${tag}`);
        await assertProtocolClean(page);
        t.assertClean();
        await t.context.close();
      }
    }
  });
});

// Start, the live tree and the viewer.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { renameSync, unlinkSync, writeFileSync } from 'node:fs';
import { launchBrowser, openApp, startWorld, screenshot, assertProtocolClean, type World, type Tab } from './harness';
import type { Browser } from './pw';
import { standardFixtures } from './fixtures';

describe('workspace and viewer', () => {
  let world: World;
  let browser: Browser;
  let tab: Tab;

  before(async () => {
    world = await startWorld({
      ...standardFixtures(),
      'long/big.txt': Array.from({ length: 5000 }, (_, i) => `row ${i + 1}`).join('\n') + '\n',
    });
    browser = await launchBrowser();
    tab = await openApp(browser);
  });
  after(async () => {
    await browser?.close();
    await world?.close();
  });

  it('starts connected, shows the fixtures and the engine with its pair', async () => {
    const { page } = tab;
    const tree = page.getByRole('tree', { name: 'Workspace files' });
    for (const name of ['books', 'long', 'notes', 'pages', 'texts'])
      await tree.getByRole('treeitem', { name, exact: true }).waitFor();
    await page.getByTestId('active-engine').filter({ hasText: 'google' }).waitFor();
    await page.getByRole('button', { name: /^Engine: .* google, auto to en/ }).waitFor();
    await tree.getByRole('treeitem', { name: 'texts', exact: true }).click();
    await tree.getByRole('treeitem', { name: /^hello\.txt/ }).waitFor();
    assert.equal(
      await tree.getByRole('treeitem', { name: 'texts', exact: true }).getAttribute('aria-expanded'),
      'true',
    );
    tab.assertClean();
  });

  it('shows a text with non-ASCII content, a PNG fetched from /files/, and no preview for BMP', async () => {
    const { page } = tab;
    const tree = page.getByRole('tree', { name: 'Workspace files' });
    await tree.getByRole('treeitem', { name: /^hello\.txt/ }).click();
    const text = page.getByRole('region', { name: 'Contents of hello.txt' });
    await text.getByText('World ünïcödé — 日本語').waitFor();
    assert.equal(await text.locator('.text-row').count(), 4, 'CRLF lines with the blank one');

    await tree.getByRole('treeitem', { name: 'pages', exact: true }).click();
    await tree.getByRole('treeitem', { name: /^p01\.png/ }).click();
    const img = page.getByRole('img', { name: 'Original page p01.png' });
    await img.waitFor();
    await page.waitForFunction(() => {
      const el = document.querySelector<HTMLImageElement>('img[alt="Original page p01.png"]');
      return !!el && el.complete && el.naturalWidth === 64;
    });
    assert.match((await img.getAttribute('src')) ?? '', /^blob:/);

    await tree.getByRole('treeitem', { name: /^scan\.bmp/ }).click();
    await page.getByText('No preview: the server does not serve this type').waitFor();
    tab.assertClean();
  });

  it('keeps a long text light: only the lines near the view are in the page', async () => {
    const { page } = tab;
    const tree = page.getByRole('tree', { name: 'Workspace files' });
    await tree.getByRole('treeitem', { name: 'long', exact: true }).click();
    await tree.getByRole('treeitem', { name: /^big\.txt/ }).click();
    const view = page.getByRole('region', { name: 'Contents of big.txt' });
    await view.getByText('row 1', { exact: true }).waitFor();
    await page.getByText('5,000 lines').waitFor();
    assert.ok((await view.locator('.text-row').count()) <= 400, 'rows far from the view are not rendered');
    await view.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await view.getByText('row 5000', { exact: true }).waitFor();
    assert.ok((await view.locator('.text-row').count()) <= 400);
    tab.assertClean();
  });

  it('follows creation, modification, rename and deletion without a reload', async () => {
    const { page } = tab;
    const tree = page.getByRole('tree', { name: 'Workspace files' });
    const quick = { timeout: 2500 };

    writeFileSync(world.file('texts/created.txt'), 'brand new\n');
    await tree.getByRole('treeitem', { name: /^created\.txt/ }).waitFor(quick);

    await tree.getByRole('treeitem', { name: /^live\.txt/ }).click();
    const view = page.getByRole('region', { name: 'Contents of live.txt' });
    await view.getByText('first version').waitFor();
    writeFileSync(world.file('texts/live.txt'), 'second version\n');
    await view.getByText('second version').waitFor(quick);

    renameSync(world.file('texts/live.txt'), world.file('texts/renamed.txt'));
    const renamed = tree.getByRole('treeitem', { name: /^renamed\.txt/ });
    await renamed.waitFor(quick);
    await page.waitForFunction(
      () =>
        document.querySelector('[role=treeitem][aria-selected=true]')?.getAttribute('data-path') ===
        'files/texts/renamed.txt',
      null,
      quick,
    );
    await page.getByRole('tab', { name: 'renamed.txt' }).waitFor(quick);
    await tree.getByRole('treeitem', { name: /^live\.txt/ }).waitFor({ state: 'detached', ...quick });

    unlinkSync(world.file('texts/created.txt'));
    await tree.getByRole('treeitem', { name: /^created\.txt/ }).waitFor({ state: 'detached', ...quick });
    await screenshot(page, 'tree-and-viewer-light');
    await assertProtocolClean(page);
    tab.assertClean();
  });
});

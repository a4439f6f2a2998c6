// Losing the server during jobs, and coming back.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser,
  openApp,
  startWorld,
  useFakeEngine,
  openSideTab,
  screenshot,
  assertProtocolClean,
  type World,
  type Tab,
} from './harness';
import type { Browser } from './pw';
import { makeEpub } from './zip';
import { selectPath, jobCard, badge } from './shared';

describe('disconnect and reconnect', () => {
  let world: World;
  let browser: Browser;
  let tab: Tab;

  before(async () => {
    world = await startWorld({
      'long.txt': Array.from({ length: 40 }, (_, i) => `line ${i}`).join('\n'),
      'book.epub': makeEpub('Book', ['One', 'Two', 'Three', 'Four', 'Five', 'Six', 'Seven', 'Eight']),
    });
    browser = await launchBrowser();
    tab = await openApp(browser);
    // While the server is away the browser reports the failed connection attempts.
    tab.allow.push(/WebSocket connection to 'ws:\/\/localhost:8765\/' failed/, /Failed to load resource/);
    await useFakeEngine(tab.page, world.fake, 'bubble');
    await openSideTab(tab.page, 'Actions');
  });
  after(async () => {
    await browser?.close();
    await world?.close();
  });

  it('marks running jobs Interrupted, shows the banner, and re-reads everything after a restart', async () => {
    const { page } = tab;
    world.fake.delayMs = 250;
    await selectPath(page, 'files/book.epub');
    await page.locator('#side-panel').getByRole('button', { name: 'Translate book' }).click();
    const book = jobCard(page.locator('#side-panel'), 'files/book.epub');
    await book.getByText(/^[2-5] of 8 segments/).waitFor({ timeout: 15_000 });
    await selectPath(page, 'files/long.txt');
    await page.getByRole('button', { name: 'Translate file' }).click();
    const text = jobCard(page, 'files/long.txt');
    await text.getByText(/of 40 lines/).waitFor({ timeout: 15_000 });
    assert.equal(tab.sockets, 1, 'jobs, engines and the tree share one connection');

    await world.stop();
    await page.getByRole('alert').filter({ hasText: 'Connection lost' }).waitFor();
    await badge(text, 'Interrupted').waitFor();
    await text
      .getByText(
        'Connection lost: the job continues if this page reconnects within 30 s; otherwise it stops and its partial work is lost.',
      )
      .waitFor();
    await screenshot(page, 'disconnected-light');

    world.fake.delayMs = 0;
    await world.start();
    await page.getByRole('status', { name: 'Connection: Connected' }).waitFor({ timeout: 15_000 });
    await page.getByRole('alert').filter({ hasText: 'Connection lost' }).waitFor({ state: 'detached' });
    // A new server process: Google is active again, and the tree came back.
    await page.getByTestId('active-engine').filter({ hasText: 'google' }).waitFor();
    await page.getByRole('treeitem', { name: /^long\.txt/ }).waitFor();
    // The new server runs no jobs: what was lost is said plainly.
    await text.getByText('Connection lost: the text file job was stopped and its partial work is lost.').waitFor();
    await selectPath(page, 'files/book.epub');
    await page
      .locator('#side-panel')
      .getByText(/^Partly translated \d of 8/)
      .waitFor();
    await page.locator('#side-panel').getByRole('button', { name: 'Resume' }).waitFor();
    await assertProtocolClean(page);
    tab.assertClean();
  });
});

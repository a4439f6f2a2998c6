// Apertium, the offline rule-based engine, with the pairs installed on this
// machine (English–Spanish among them), and without its program.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  launchBrowser,
  openApp,
  startWorld,
  openSideTab,
  screenshot,
  waitForFile,
  assertProtocolClean,
  type World,
  type Tab,
} from './harness';
import type { Browser, Page } from './pw';
import { selectPath, jobCard, badge } from './shared';

// The values of a select's options under the group of that label.
async function groupCodes(page: Page, select: ReturnType<Page['locator']>, label: string): Promise<string[]> {
  return select.evaluate(
    (el, l) => [...el.querySelectorAll(`optgroup[label="${l}"] option`)].map((o) => (o as HTMLOptionElement).value),
    label,
  );
}

describe('Apertium', () => {
  let world: World;
  let browser: Browser;
  let tab: Tab;

  before(async () => {
    world = await startWorld({ 'house.txt': 'I see the house.\n' });
    browser = await launchBrowser();
    tab = await openApp(browser);
  });
  after(async () => {
    await browser?.close();
    await world?.close();
  });

  it('lists its installed pairs before loading, then loads and becomes the active engine', async () => {
    const { page } = tab;
    await openSideTab(page, 'Engines');
    const section = page.getByRole('region', { name: 'Apertium', exact: true });
    await section.getByText(/runs on this machine: offline, with no account or service/).waitFor();
    const pairs = section.getByRole('list', { name: 'Installed pairs' });
    await pairs
      .getByRole('listitem')
      .filter({ hasText: /^English ⇄ to and from Spanish$/ })
      .waitFor();
    await pairs
      .getByRole('listitem')
      .filter({ hasText: /^Norwegian Bokmål ⇄ to and from Norwegian Nynorsk$/ })
      .waitFor();
    assert.ok(!(await pairs.textContent())?.includes('Japanese'));

    const row = page.locator('tr[data-engine=apertium]');
    await row.locator('.badge', { hasText: /Not loaded$/ }).waitFor();
    await page.getByRole('button', { name: 'Load Apertium', exact: true }).click();
    await row.locator('.badge', { hasText: /Loaded$/ }).waitFor();
    await page.getByRole('button', { name: 'Make Apertium active', exact: true }).click();
    await row.locator('.badge', { hasText: /Active$/ }).waitFor();
    await page.getByTestId('active-engine').filter({ hasText: 'apertium' }).waitFor();
    // The global pair is still auto → en, which Apertium cannot do: the bar warns.
    await page
      .getByRole('button', { name: /^Engine: Apertium apertium, auto to en\. Apertium cannot detect/ })
      .waitFor();
    await section.scrollIntoViewIfNeeded();
    await screenshot(page, 'apertium-engines-light');
    tab.assertClean();
  });

  it('leads the pickers with what it has, explains a missing pair, and translates English → Spanish', async () => {
    const { page } = tab;
    await openSideTab(page, 'Translate text');
    const panel = page.locator('.string-panel');
    const from = panel.getByLabel('From', { exact: true });
    const to = panel.getByLabel('To', { exact: true });
    await from.selectOption('auto');
    const note = panel.locator('.pair-note');
    await note
      .getByText(/^Apertium cannot detect the language: choose the source language\. It translates from /)
      .waitFor();
    // The note describes both pickers.
    const noteId = await note.getAttribute('id');
    assert.equal(await from.getAttribute('aria-describedby'), noteId);
    assert.equal(await to.getAttribute('aria-describedby'), noteId);
    const sources = await groupCodes(page, from, 'Apertium translates from');
    for (const code of ['en', 'es', 'ca', 'nb', 'nn']) assert.ok(sources.includes(code), code);
    assert.ok(!sources.includes('ja') && !sources.includes('auto'));

    await from.selectOption('en');
    const targets = await groupCodes(page, to, 'Apertium translates English into');
    assert.deepEqual(targets.sort(), ['ca', 'es']);

    // A pair it lacks: the note says so, and so does the server when asked anyway.
    await to.selectOption('ja');
    await note
      .getByText('Apertium has no English → Japanese pair. From English it translates into Catalan and Spanish.')
      .waitFor();
    const input = page.getByLabel('Text to translate');
    await input.fill('I see the house.');
    await input.press('Control+Enter');
    const alert = panel.getByRole('alert').filter({ hasText: 'Apertium has no English to Japanese pair; installed: ' });
    await alert.waitFor();
    await alert.getByText(/Choose a source language and a pair Apertium has/).waitFor();
    await screenshot(page, 'apertium-missing-pair-light');

    await to.selectOption('es');
    await note.getByText('Apertium translates English → Spanish.').waitFor();
    await input.press('Control+Enter');
    await page.locator('output[aria-label=Translation]').filter({ hasText: 'Veo la casa.' }).waitFor();
    assert.equal(await panel.getByRole('alert').count(), 0, 'the earlier failure is gone');
    await screenshot(page, 'apertium-string-light');
    tab.assertClean();
  });

  it('translates a text file with the global pair set to English → Spanish', async () => {
    const { page } = tab;
    await openSideTab(page, 'Engines');
    const pair = page.getByRole('region', { name: 'Language pair for text and book jobs' });
    await pair.getByLabel('From').selectOption('en');
    await pair.getByLabel('To').selectOption('es');
    await pair.getByText('Apertium translates English → Spanish.').waitFor();
    await pair.getByRole('button', { name: 'Apply pair' }).click();
    await page.getByRole('button', { name: /^Engine: Apertium apertium, en to es\. Open engines$/ }).waitFor();
    assert.equal(await page.locator('.top-bar .pair-lacking').count(), 0);

    await selectPath(page, 'files/house.txt');
    await openSideTab(page, 'Actions');
    await page.getByRole('button', { name: 'Translate file' }).click();
    await badge(jobCard(page, 'files/house.txt'), 'Done').waitFor();
    await waitForFile(world.file('house_translation.txt'));
    assert.equal(readFileSync(world.file('house_translation.txt'), 'utf8'), 'Veo la casa.\n');
    await assertProtocolClean(page);
    tab.assertClean();
  });
});

describe('Apertium not installed', () => {
  let world: World;
  let browser: Browser;
  let tab: Tab;

  before(async () => {
    // No `apertium` program on the server's PATH; the pairs' data is still there.
    world = await startWorld({}, { env: { PATH: '/nonexistent' } });
    browser = await launchBrowser();
    tab = await openApp(browser);
  });
  after(async () => {
    await browser?.close();
    await world?.close();
  });

  it("shows the server's reason and what to do when loading is refused", async () => {
    const { page } = tab;
    await openSideTab(page, 'Engines');
    await page.getByRole('button', { name: 'Load Apertium', exact: true }).click();
    await page.getByText('Loading Apertium was refused:').waitFor();
    const alert = page.locator('.engine-note .error-text');
    await alert
      .getByText(
        'Apertium is not installed. Install it and the pairs you need with your package manager, for example: sudo apt-get install apertium apertium-eng-spa',
      )
      .waitFor();
    await alert.getByText('Once it is installed, load Apertium again.').waitFor();
    await page
      .locator('tr[data-engine=apertium]')
      .locator('.badge', { hasText: /Not loaded$/ })
      .waitFor();
    await screenshot(page, 'apertium-missing-light');
    tab.assertClean();
  });
});

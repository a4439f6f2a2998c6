// The glossary editor and the translation memory panel.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  launchBrowser,
  openApp,
  startWorld,
  useFakeEngine,
  openSideTab,
  screenshot,
  type World,
  type Tab,
} from './harness';
import type { Browser } from './pw';
import { selectPath, jobCard, badge } from './shared';

describe('glossary and translation memory', () => {
  let world: World;
  let browser: Browser;
  let tab: Tab;

  before(async () => {
    world = await startWorld({ 'saga/c1.txt': 'Alice met Bob\nThe end\n' }, { memory: true });
    browser = await launchBrowser();
    tab = await openApp(browser);
    await useFakeEngine(tab.page, world.fake, 'bubble');
  });
  after(async () => {
    await browser?.close();
    await world?.close();
  });

  it('edits a folder glossary: add, delete, import TSV, save', async () => {
    const { page } = tab;
    await selectPath(page, 'files/saga');
    await openSideTab(page, 'Glossary');
    const panel = page.getByRole('region', { name: 'Glossary' });
    await panel.getByText('No terms yet.').waitFor();
    await screenshot(page, 'glossary-empty');
    await panel.getByRole('button', { name: 'Add term' }).click();
    await panel.getByLabel('Source term 1').fill('Alice');
    await panel.getByLabel('Translation 1').fill('Arisu');
    await panel.getByRole('button', { name: 'Add term' }).click();
    await panel.getByLabel('Source term 2').fill('scrap');
    await panel.getByRole('button', { name: 'Delete term 2 (scrap)' }).click();
    await panel.getByLabel('Glossary file to import').setInputFiles({
      name: 'terms.tsv',
      mimeType: 'text/tab-separated-values',
      buffer: Buffer.from('# from the last book\nBob\tBobu\tfriend\nAlice\tArisu-san\n'),
    });
    await panel.getByText('Imported 2 terms from terms.tsv; save to keep them.').waitFor();
    assert.equal(await panel.getByLabel('Translation 1').inputValue(), 'Arisu-san');
    await panel.getByRole('button', { name: 'Save glossary' }).click();
    await panel.getByText('Saved 2 terms to files/saga/glossary.tsv.').waitFor();
    assert.equal(readFileSync(world.file('saga/glossary.tsv'), 'utf8'), 'Alice\tArisu-san\nBob\tBobu\tfriend\n');

    // A half row is refused before anything is sent.
    await panel.getByRole('button', { name: 'Add term' }).click();
    await panel.getByLabel('Translation 3').fill('orphan');
    await panel.getByRole('button', { name: 'Save glossary' }).click();
    await panel.getByText('Row 3 needs both a source and a target term.').waitFor();
    await panel.getByRole('button', { name: 'Delete term 3' }).click();
    tab.assertClean();
  });

  it('shows the memory at work and clears it', async () => {
    const { page } = tab;
    await selectPath(page, 'files/saga/c1.txt');
    await openSideTab(page, 'Actions');
    for (let run = 0; run < 2; run++) {
      await page.getByRole('button', { name: 'Translate file' }).click();
      await badge(jobCard(page, 'files/saga/c1.txt'), 'Done').waitFor();
    }
    assert.equal(world.fake.requests, 2, 'the second run came from the memory');
    assert.equal(readFileSync(world.file('saga/c1_translation.txt'), 'utf8').split(/\r?\n/)[0], 'FR:Alice met Bob');

    await openSideTab(page, 'Glossary');
    const memory = page.getByRole('region', { name: 'Translation memory' });
    const stats = memory.getByRole('definition');
    await memory.getByRole('button', { name: 'Refresh' }).click();
    await screenshot(page, 'glossary-memory-stats');
    await stats.first().filter({ hasText: /^2$/ }).waitFor();
    assert.deepEqual((await stats.allTextContents()).slice(0, 3), ['2', '2', '2']);
    for (const scheme of ['light', 'dark'] as const) {
      const t = await openApp(browser, { colorScheme: scheme, width: 1280, height: 900 });
      await selectPath(t.page, 'files/saga');
      await openSideTab(t.page, 'Glossary');
      await t.page.getByLabel('Translation 2').waitFor();
      await t.page.locator('.memory-stats').waitFor();
      await screenshot(t.page, `glossary-${scheme}`);
      await t.page.close();
    }

    await memory.getByRole('checkbox', { name: 'Remember translations' }).uncheck();
    await page.waitForFunction(
      () => !(document.querySelector('.memory input[type=checkbox]') as HTMLInputElement).checked,
    );
    page.once('dialog', (d) => void d.accept());
    await memory.getByLabel('Clear for').selectOption('litellm');
    await memory.getByRole('button', { name: 'Clear memory' }).click();
    await memory.getByText('Removed 2 entries of LLM service.').waitFor();
    await stats.first().filter({ hasText: /^0$/ }).waitFor();
    await memory.getByRole('checkbox', { name: 'Remember translations' }).check();
    tab.assertClean();
  });
});

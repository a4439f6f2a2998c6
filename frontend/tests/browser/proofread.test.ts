// Proofreading a folder of translated pages against the real server with the
// tiny test models: its script exported, corrected on disk and imported
// (checked first, then applied, the pages typeset again and shown anew),
// find and replace over its translations, and the conflicts an older script
// then meets.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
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
import { makeMangaPage } from './zip';
import { selectPath, badge, unnamedControls, correct, saveAndWait, shownResult } from './shared';

// The translation of a page's first block as its page document holds it.
function firstTranslation(world: World, page: string): string {
  return JSON.parse(readFileSync(world.file(`ch1/${page}_translated.page.json`), 'utf8')).blocks[0].translation;
}

describe('proofreading', () => {
  let world: World;
  let browser: Browser;
  let tab: Tab;

  before(async () => {
    world = await startWorld(
      { 'ch1/1.png': makeMangaPage(), 'ch1/2.png': makeMangaPage([200, 60, 60]) },
      { models: { detector: true, ocr: true } },
    );
    browser = await launchBrowser();
    tab = await openApp(browser);
    const { page } = tab;
    await useFakeEngine(page, world.fake);
    await openSideTab(page, 'Manga');
    const module = page.getByRole('region', { name: 'Manga module' });
    await module.getByRole('button', { name: 'Load', exact: true }).click();
    await module.getByTestId('manga-state').filter({ hasText: 'Ready' }).waitFor({ timeout: 30_000 });
    await selectPath(page, 'files/ch1');
    await openSideTab(page, 'Actions');
    const section = page.getByRole('region', { name: 'Manga pages in this folder' });
    await section.getByLabel('Beside the pages (<page>_translated)').check();
    await section.getByRole('button', { name: 'Translate manga pages', exact: true }).click();
    await badge(section.getByRole('group', { name: 'Manga folder job for files/ch1' }), 'Done').waitFor({
      timeout: 60_000,
    });
  });
  after(async () => {
    await browser?.close();
    await world?.close();
  });

  it('exports a folder’s script, takes two lines corrected on disk, checks and applies them, and shows both pages typeset again', async () => {
    const { page } = tab;
    const section = page.getByRole('region', { name: 'Proofreading ch1' });
    await section.getByRole('radio', { name: /^Text for people/ }).waitFor();
    assert.ok(await section.getByRole('radio', { name: /^Text for people/ }).isChecked());
    await section.getByRole('button', { name: 'Export script' }).click();
    await section
      .getByRole('status')
      .getByText(/^Wrote \d+ blocks to files\/ch1_script\.txt\./)
      .waitFor();
    await waitForFile(world.file('ch1_script.txt'));

    // Both pages in view, their results as written by the run.
    const view = page.getByRole('region', { name: 'Compare 1.png' });
    await selectPath(page, 'files/ch1/1.png');
    const shown = await shownResult(page, '1.png');
    const mtime = (p: string) => statSync(world.file(`ch1/${p}_translated.png`)).mtimeMs;
    const written = { 1: mtime('1'), 2: mtime('2') };
    await selectPath(page, 'files/ch1');

    // Corrected as a person would, in the file; the workspace shows it saved.
    let script = readFileSync(world.file('ch1_script.txt'), 'utf8');
    script = correct(script, '=== 1.png #1', 'Corrected on page one');
    script = correct(script, '=== 2.png #1', 'Corrected on page two');
    await saveAndWait(page, 'files/ch1_script.txt', world.file('ch1_script.txt'), script);

    // The script just exported is the one offered; a check comes before any change.
    const picker = section.getByLabel('Script file');
    assert.equal(await picker.inputValue(), 'files/ch1_script.txt');
    assert.equal(await section.getByRole('button', { name: /^Apply/ }).count(), 0);
    await section.getByRole('button', { name: 'Check script' }).click();
    const check = section.getByRole('status', { name: 'Check of the script' });
    await check.getByText('2 translations to change.').waitFor();
    await check.getByText('2 pages will be typeset again.').waitFor();
    assert.notEqual(firstTranslation(world, '1'), 'Corrected on page one', 'a check writes nothing');
    await screenshot(page, 'proofread-check-light');

    await section.getByRole('button', { name: 'Apply 2 changes' }).click();
    const done = section.getByRole('status', { name: 'Import of the script' });
    await done.getByText('Applied 2 changes.').waitFor({ timeout: 30_000 });
    await done.getByText('2 pages typeset again.').waitFor();
    assert.equal(firstTranslation(world, '1'), 'Corrected on page one');
    assert.equal(firstTranslation(world, '2'), 'Corrected on page two');
    assert.ok(mtime('1') > written[1] && mtime('2') > written[2], 'both pages written again');

    // The page's view, open all along, shows the new picture by itself; the
    // editor reads the new text.
    await shownResult(page, '1.png', shown);
    await screenshot(page, 'proofread-applied-light');
    await selectPath(page, 'files/ch1/1.png');
    await view.getByRole('button', { name: 'Edit page' }).click();
    const editor = page.getByRole('region', { name: 'Edit 1.png' });
    assert.equal(await editor.getByLabel('Translation of block 1').inputValue(), 'Corrected on page one');
    await screenshot(page, 'proofread-applied-editor-light');
    await editor.getByRole('button', { name: 'Back to compare' }).click();

    // A script that is not one says which line is wrong, with a hint.
    writeFileSync(world.file('broken_script.txt'), '=== 1.png #one\nA line\n');
    await selectPath(page, 'files/ch1');
    await picker.selectOption({ label: 'Another file…' });
    await section.getByLabel('Path of the script in the workspace').fill('files/broken_script.txt');
    await section.getByRole('button', { name: 'Check script' }).click();
    await section
      .getByRole('alert')
      .getByText(/^Line 1: a header line reads/)
      .waitFor();
    await section
      .getByRole('alert')
      .getByText(/Correct the script at the line named/)
      .waitFor();
    assert.deepEqual(await unnamedControls(page), []);
    tab.assertClean();
  });

  it('finds and replaces in the folder’s translations: a preview with the matches in context, then every match', async () => {
    const { page } = tab;
    const section = page.getByRole('region', { name: 'Proofreading ch1' });
    await section.getByRole('button', { name: 'Find and replace…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Find and replace in ch1' });
    await dialog.getByText(/cannot be undone, except by importing a script exported before/).waitFor();
    await dialog.getByLabel('Find', { exact: true }).fill('corrected');
    await dialog.getByLabel('Replace with').fill('Proofread');
    assert.ok(await dialog.getByRole('button', { name: 'Replace all' }).isDisabled(), 'preview first');
    await dialog.getByLabel('Match case').check();
    await dialog.getByRole('button', { name: 'Preview' }).click();
    await dialog.getByRole('status', { name: 'Preview' }).getByText('No matches.').waitFor();

    await dialog.getByLabel('Match case').uncheck();
    await dialog.getByRole('button', { name: 'Preview' }).click();
    await dialog.getByRole('status', { name: 'Preview' }).getByText('2 matches in 2 blocks on 2 pages.').waitFor();
    const matches = dialog.getByRole('list', { name: 'Matches' }).getByRole('listitem');
    assert.deepEqual(await matches.locator('.address').allTextContents(), ['1.png #1', '2.png #1']);
    assert.deepEqual(await matches.locator('mark').allTextContents(), ['Corrected', 'Corrected']);
    assert.equal((await matches.first().textContent())?.includes(' on page one'), true);
    await screenshot(page, 'proofread-replace-light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await screenshot(page, 'proofread-replace-dark');
    await page.emulateMedia({ colorScheme: 'light' });

    await dialog.getByRole('button', { name: 'Replace all' }).click();
    await dialog
      .getByRole('status', { name: 'Replaced' })
      .getByText('Replaced 2 matches in 2 blocks on 2 pages.')
      .waitFor({ timeout: 30_000 });
    assert.equal(firstTranslation(world, '1'), 'Proofread on page one');
    assert.equal(firstTranslation(world, '2'), 'Proofread on page two');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    // The script exported before now conflicts with both blocks; forced, it would set them back.
    await section.getByLabel('Script file').selectOption('files/ch1_script.txt');
    await section.getByRole('button', { name: 'Check script' }).click();
    const check = section.getByRole('status', { name: 'Check of the script' });
    await check.getByText('Nothing to change but conflicts.').waitFor();
    const conflicts = section.getByRole('list', { name: 'Conflicts' }).getByRole('listitem');
    assert.deepEqual(
      (await conflicts.allTextContents()).map((t) => t.split(':')[0]),
      ['1.png #1', '2.png #1'],
    );
    await conflicts
      .first()
      .getByText(/Changed here since the script was exported/)
      .waitFor();
    assert.equal(await section.getByRole('button', { name: /^Apply/ }).count(), 0);
    await screenshot(page, 'proofread-conflicts-light');
    await section.getByLabel(/^Overwrite conflicts/).check();
    await check.waitFor({ state: 'detached' });
    await section.getByRole('button', { name: 'Check script' }).click();
    await check.getByText('2 translations to change.').waitFor();
    assert.equal(firstTranslation(world, '1'), 'Proofread on page one', 'checks write nothing');
    // Saved again after its check, the script must be checked again before it is applied.
    const apply = section.getByRole('button', { name: 'Apply 2 changes' });
    await apply.waitFor();
    writeFileSync(world.file('ch1_script.txt'), readFileSync(world.file('ch1_script.txt'), 'utf8') + '\n');
    await apply.waitFor({ state: 'detached' });
    await check.waitFor({ state: 'detached' });
    await assertProtocolClean(page);
    tab.assertClean();
  });
});

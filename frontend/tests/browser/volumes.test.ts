// Volumes (comic archives read as pages) against the real server with the
// tiny test models: the gallery and its refusals, a run with its page rows,
// paging through the result, an edited page and the output written again,
// its script proofread on disk and imported, and volumes queued together,
// paused and resumed.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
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
import { makeEpub, makeMangaPage, makePng, zipNames, zipStored } from './zip';
import { selectPath, badge, unnamedControls, correct, saveAndWait, shownResult } from './shared';

const COMIC_INFO = '<?xml version="1.0"?><ComicInfo><Title>Test</Title></ComicInfo>';

// Pages under a chapter folder, in an order natural sorting must fix.
function volume(pages: number, tint: [number, number, number] = [60, 110, 200]): Buffer {
  const entries: Array<[string, Buffer | string]> = [['ComicInfo.xml', COMIC_INFO]];
  for (let i = pages; i >= 1; i--)
    entries.push([`Chapter 1/${i}.png`, makeMangaPage([tint[0], tint[1], (i * 50) % 256])]);
  return zipStored(entries);
}

// An EPUB whose spine documents each show one page image.
function comicEpub(pages: number): Buffer {
  const ids = Array.from({ length: pages }, (_, i) => i + 1);
  return zipStored([
    ['mimetype', 'application/epub+zip'],
    [
      'META-INF/container.xml',
      '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>',
    ],
    [
      'OEBPS/content.opf',
      `<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">comic</dc:identifier><dc:title>Comic</dc:title><dc:language>ja</dc:language></metadata><manifest>${ids
        .map(
          (i) =>
            `<item id="p${i}" href="p${i}.xhtml" media-type="application/xhtml+xml"/><item id="i${i}" href="img/${i}.png" media-type="image/png"/>`,
        )
        .join('')}</manifest><spine>${ids.map((i) => `<itemref idref="p${i}"/>`).join('')}</spine></package>`,
    ],
    ...ids.flatMap((i): Array<[string, string | Buffer]> => [
      [
        `OEBPS/p${i}.xhtml`,
        `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>Page ${i}</title></head><body><img src="img/${i}.png" alt=""/></body></html>`,
      ],
      [`OEBPS/img/${i}.png`, makeMangaPage([60, 110, (i * 80) % 256])],
    ]),
  ]);
}

async function imageLoaded(page: Page, alt: string): Promise<void> {
  await page.waitForFunction(
    (a) => [...document.querySelectorAll('img')].some((i) => i.alt === a && i.complete && i.naturalWidth > 0),
    alt,
  );
}

describe('volumes', () => {
  let world: World;
  let browser: Browser;
  let tab: Tab;

  before(async () => {
    world = await startWorld(
      {
        'comics/vol.cbz': volume(3),
        'comics/empty.cbz': zipStored([['ComicInfo.xml', COMIC_INFO]]),
        'comics/locked.cbz': zipStored([['1.png', makeMangaPage()]], { encrypted: true }),
        'comics/novel.epub': makeEpub('Novel', ['It was a dark night.']),
        'comics/comic.epub': comicEpub(2),
        'big/long.cbz': zipStored(
          Array.from({ length: 320 }, (_, i) => [
            `${i + 1}.png`,
            makePng(60, 90, [255, 255, 255], [[5, 5, 20, (i % 80) + 5, [0, 0, 0]]]),
          ]),
        ),
        'queue/a.cbz': volume(3, [200, 60, 60]),
        // A damaged page: the run reports it and goes on.
        'queue/b.cbz': zipStored([
          ['1.png', makeMangaPage([60, 160, 90])],
          ['2.png', Buffer.from('not a picture at all')],
          ['3.png', makeMangaPage([60, 90, 160])],
        ]),
      },
      { models: { detector: true, ocr: true } },
    );
    browser = await launchBrowser();
    tab = await openApp(browser);
  });
  after(async () => {
    await browser?.close();
    await world?.close();
  });

  it('lists a volume as a gallery of its pages, pages through it, and shows the server’s refusals', async () => {
    const { page } = tab;
    await selectPath(page, 'files/comics/vol.cbz');
    await openSideTab(page, 'Actions');
    const panel = page.getByRole('region', { name: 'Actions for volume vol.cbz' });
    await panel
      .getByTestId('volume-summary')
      .getByText(/^Comic archive \(CBZ\) · 3 pages/)
      .waitFor();
    await panel.getByRole('button', { name: 'Open pages' }).click();
    const view = page.getByRole('region', { name: 'Volume vol.cbz', exact: true });
    const grid = view.getByRole('list', { name: 'Pages of vol.cbz' });
    // In natural order, named by their full names in the archive.
    // Each tile is named by its number and name, then its state once the status is known.
    const tiles = () =>
      grid.getByRole('button').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')?.split(',')[0]));
    assert.deepEqual(await tiles(), ['Page 1: Chapter 1/1.png', 'Page 2: Chapter 1/2.png', 'Page 3: Chapter 1/3.png']);
    for (let i = 1; i <= 3; i++) await imageLoaded(page, `Original page ${i}, Chapter 1/${i}.png`);
    // Thumbnails are made small in the browser, whatever the page's size.
    const widths = await grid.locator('img').evaluateAll((els) => els.map((e) => (e as HTMLImageElement).naturalWidth));
    assert.ok(
      widths.every((w) => w > 0 && w <= 240),
      `thumbnail widths: ${widths.join(', ')}`,
    );
    await screenshot(page, 'volume-gallery-light');

    // Page by page, stopping at the ends; Esc back to the grid.
    await grid.getByRole('button', { name: /^Page 2: Chapter 1\/2\.png/ }).click();
    const pos = view.getByTestId('page-position');
    await pos.filter({ hasText: 'Page 2 of 3' }).waitFor();
    await imageLoaded(page, 'Original page 2, Chapter 1/2.png');
    await page.keyboard.press('ArrowRight');
    await pos.filter({ hasText: 'Page 3 of 3' }).waitFor();
    await page.keyboard.press('ArrowRight');
    await pos.filter({ hasText: 'Page 3 of 3' }).waitFor();
    await page.keyboard.press('Home');
    await pos.filter({ hasText: 'Page 1 of 3' }).waitFor();
    await page.keyboard.press('Escape');
    await grid.waitFor();

    // Refused listings show the server's text, with a hint by its code.
    for (const [name, text, hint] of [
      ['empty.cbz', 'No pages in this volume', /^Volumes are comic archives/],
      ['locked.cbz', 'The archive is encrypted', /encrypted or locked with a password/],
    ] as const) {
      await selectPath(page, `files/comics/${name}`);
      await page.locator(`[data-path="files/comics/${name}"]`).press('Enter');
      const refused = page.getByRole('region', { name: `Volume ${name}`, exact: true });
      const alert = refused.getByRole('alert').filter({ hasText: text });
      await alert.waitFor();
      await alert.getByText(hint).waitFor();
      if (name === 'locked.cbz') await screenshot(page, 'volume-refused-light');
    }

    // A comic EPUB is a book and a volume: its book card, and its pages in a tab of their own.
    await selectPath(page, 'files/comics/comic.epub');
    const side = page.locator('#side-panel');
    await side.getByRole('button', { name: 'Translate book' }).waitFor();
    const comic = side.getByRole('region', { name: 'Actions for volume comic.epub' });
    await comic
      .getByTestId('volume-summary')
      .getByText(/^Comic EPUB · 2 pages/)
      .waitFor();
    await comic.getByRole('button', { name: 'Open pages' }).click();
    await page.getByRole('tab', { name: 'Pages: comic.epub' }).waitFor();
    await imageLoaded(page, 'Original page 2, OEBPS/img/2.png');

    // A novel keeps its book card; its pages are not offered.
    await selectPath(page, 'files/comics/novel.epub');
    await page
      .locator('#side-panel')
      .getByText(/^Not read as comic pages: This EPUB is a book/)
      .waitFor();
    await page.locator('#side-panel').getByRole('button', { name: 'Translate book' }).waitFor();
    assert.deepEqual(await unnamedControls(page), []);
    tab.assertClean();
  });

  it('keeps a volume of hundreds of pages light: only the pages in view and near it are fetched', async () => {
    const { page } = tab;
    const asked = new Set<string>();
    const count = (r: { url(): string }) => {
      if (r.url().includes('/pages/big/long.cbz/')) asked.add(r.url());
    };
    page.on('request', count);
    await selectPath(page, 'files/big/long.cbz');
    await page.locator('[data-path="files/big/long.cbz"]').press('Enter');
    const view = page.getByRole('region', { name: 'Volume long.cbz', exact: true });
    const grid = view.getByRole('list', { name: 'Pages of long.cbz' });
    await grid.getByRole('button', { name: /^Page 320: 320\.png/ }).waitFor();
    await imageLoaded(page, 'Original page 1, 1.png');
    await page.waitForTimeout(500);
    const first = asked.size;
    assert.ok(first > 0 && first < 60, `pages fetched for the first screen: ${first}`);
    // Straight to the end: the pages passed over are not fetched.
    await view.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await imageLoaded(page, 'Original page 320, 320.png');
    await page.waitForTimeout(500);
    assert.ok(asked.size < 100, `pages fetched after jumping to the end: ${asked.size} of 320`);
    page.off('request', count);
    await screenshot(page, 'volume-long-end-light');
    tab.assertClean();
  });

  it('translates a volume with a row for each page, pages through the result, edits a page and rebuilds the output', async () => {
    const { page } = tab;
    await useFakeEngine(page, world.fake);
    await openSideTab(page, 'Manga');
    const module = page.getByRole('region', { name: 'Manga module' });
    await module.getByRole('button', { name: 'Load', exact: true }).click();
    await module.getByTestId('manga-state').filter({ hasText: 'Ready' }).waitFor({ timeout: 30_000 });

    await selectPath(page, 'files/comics/vol.cbz');
    await openSideTab(page, 'Actions');
    const panel = page.getByRole('region', { name: 'Actions for volume vol.cbz' });
    await panel.getByText('Not started').waitFor();
    await panel.getByRole('radio', { name: /^Comic archive \(CBZ\)/ }).check();
    await panel.getByRole('button', { name: 'Translate volume', exact: true }).click();
    const card = panel.getByRole('group', { name: 'Volume job for files/comics/vol.cbz' });
    await badge(card, 'Done').waitFor({ timeout: 60_000 });
    await card.getByText('✓ 3 translated').waitFor();
    await card.getByRole('link', { name: 'files/comics/vol_translated.cbz' }).waitFor();
    const rows = card.getByRole('region', { name: 'Pages of the run on files/comics/vol.cbz' }).locator('tbody tr');
    assert.equal(await rows.count(), 3);
    for (let i = 0; i < 3; i++) await rows.nth(i).getByText('translated', { exact: true }).waitFor();
    await waitForFile(world.file('comics/vol_translated.cbz'));
    const names = zipNames(readFileSync(world.file('comics/vol_translated.cbz'))).filter((n) => !n.endsWith('.xml'));
    assert.equal(names.length, 3, `pages in the output: ${names.join(', ')}`);
    await panel
      .getByTestId('volume-summary')
      .getByText(/Translated: all 3 pages/)
      .waitFor();
    await screenshot(page, 'volume-done-panel-light');

    // The jobs dock lists the run, its page rows on request.
    const dockRow = page
      .getByRole('table', { name: 'Jobs of this tab' })
      .getByRole('row')
      .filter({ hasText: 'files/comics/vol.cbz' });
    const showRows = dockRow.getByRole('button', { name: 'Pages of files/comics/vol.cbz' });
    await showRows.click();
    await page
      .getByRole('region', { name: 'Pages of the run on files/comics/vol.cbz' })
      .last()
      .locator('tbody tr')
      .nth(2)
      .waitFor();
    await screenshot(page, 'volume-dock-rows-light');
    await showRows.click();

    // The gallery shows the translated pages.
    await panel.getByRole('button', { name: 'Open pages' }).first().click();
    const view = page.locator('.volume-view');
    const grid = view.getByRole('list', { name: 'Pages of vol.cbz' });
    for (let i = 1; i <= 3; i++) {
      await grid.getByRole('button', { name: `Page ${i}: Chapter 1/${i}.png, translated` }).waitFor();
      await imageLoaded(page, `Translated page ${i}, Chapter 1/${i}.png`);
    }
    await screenshot(page, 'volume-gallery-translated-light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await screenshot(page, 'volume-gallery-translated-dark');
    await page.emulateMedia({ colorScheme: 'light' });

    // Through the result in the compare view.
    await grid.getByRole('button', { name: /^Page 1:/ }).click();
    const pos = view.getByTestId('page-position');
    await imageLoaded(page, 'Original page 1, Chapter 1/1.png');
    await imageLoaded(page, 'Translated page 1, Chapter 1/1.png');
    await view.getByRole('button', { name: 'Next page' }).click();
    await pos.filter({ hasText: 'Page 2 of 3' }).waitFor();
    await imageLoaded(page, 'Translated page 2, Chapter 1/2.png');
    await screenshot(page, 'volume-compare-light');

    // Edit page 2 and write the output again.
    const before = readFileSync(world.file('comics/vol_translated.cbz'));
    const mtime = statSync(world.file('comics/vol_translated.cbz')).mtimeMs;
    await view.getByRole('button', { name: 'Edit page' }).click();
    const editor = page.getByRole('region', { name: 'Edit page 2 of vol.cbz' });
    await editor.getByRole('list', { name: 'Text blocks' }).getByRole('listitem').first().waitFor({ timeout: 20_000 });
    await editor.getByLabel('Translation of block 1').fill('Edited in the volume');
    await editor.getByRole('button', { name: 'Re-render', exact: true }).click();
    await editor
      .getByRole('status')
      .getByText(/^Re-rendered in \d+ ms/)
      .waitFor({ timeout: 30_000 });
    await screenshot(page, 'volume-editor-light');
    await editor.getByRole('button', { name: 'Back to compare' }).click();
    await view.getByText('Pages were edited since the output was written: rebuild it to take them in.').waitFor();
    await pos.filter({ hasText: 'Page 2 of 3' }).waitFor();
    await view.getByRole('button', { name: 'Rebuild output' }).click();
    await view.getByText('Output written again:').waitFor({ timeout: 30_000 });
    await view.getByRole('link', { name: 'files/comics/vol_translated.cbz' }).first().waitFor();
    await view.getByText('Pages were edited since the output was written').waitFor({ state: 'detached' });
    assert.ok(statSync(world.file('comics/vol_translated.cbz')).mtimeMs > mtime, 'the output was written again');
    assert.ok(!readFileSync(world.file('comics/vol_translated.cbz')).equals(before), 'the output changed');
    await screenshot(page, 'volume-rebuilt-light');
    assert.deepEqual(await unnamedControls(page), []);
    tab.assertClean();
  });

  it('proofreads the translated volume: its script corrected on disk, checked, applied, and the output and page shown anew', async () => {
    const { page } = tab;
    await selectPath(page, 'files/comics/vol.cbz');
    const view = page.locator('.volume-view');
    const pos = view.getByTestId('page-position');
    await view.getByRole('button', { name: 'Previous page' }).click();
    await pos.filter({ hasText: 'Page 1 of 3' }).waitFor();
    const shown = await shownResult(page, '1, Chapter 1/1.png');

    const section = page
      .getByRole('region', { name: 'Actions for volume vol.cbz' })
      .getByRole('region', { name: 'Proofreading vol.cbz' });
    await section.getByRole('radio', { name: /^Text for people/ }).check();
    await section.getByRole('button', { name: 'Export script' }).click();
    await section
      .getByRole('status')
      .getByText(/^Wrote \d+ blocks? to files\/comics\/vol_script\.txt\./)
      .waitFor();
    // Corrected in the file; a check reads the script as the tree last saw it.
    const script = readFileSync(world.file('comics/vol_script.txt'), 'utf8');
    await saveAndWait(
      page,
      'files/comics/vol_script.txt',
      world.file('comics/vol_script.txt'),
      correct(script, '=== Chapter 1/1.png #1', 'Proofread in the volume'),
    );
    assert.equal(await section.getByLabel('Script file').inputValue(), 'files/comics/vol_script.txt');
    await section.getByRole('button', { name: 'Check script' }).click();
    const check = section.getByRole('status', { name: 'Check of the script' });
    await check.getByText('1 translation to change.').waitFor();
    await check.getByText('1 page will be typeset again, and the volume’s outputs written again.').waitFor();
    await screenshot(page, 'volume-proofread-check-light');

    const output = world.file('comics/vol_translated.cbz');
    const written = statSync(output).mtimeMs;
    await section.getByRole('button', { name: 'Apply 1 change' }).click();
    const done = section.getByRole('status', { name: 'Import of the script' });
    await done.getByText('Applied 1 change.').waitFor({ timeout: 30_000 });
    await done.getByText('1 page typeset again, and the volume’s outputs written again.').waitFor();
    assert.ok(statSync(output).mtimeMs > written, 'the volume’s output was written again');
    // The page's view, open all along, shows the new picture by itself.
    await shownResult(page, '1, Chapter 1/1.png', shown);
    await screenshot(page, 'volume-proofread-applied-light');

    // A match found in the volume leads to its page.
    await section.getByRole('button', { name: 'Find and replace…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Find and replace in vol.cbz' });
    await dialog.getByLabel('Find', { exact: true }).fill('edited in the volume');
    await dialog.getByRole('button', { name: 'Preview' }).click();
    await dialog.getByRole('status', { name: 'Preview' }).getByText('1 match in 1 block on 1 page.').waitFor();
    await screenshot(page, 'volume-proofread-replace-light');
    await dialog.getByRole('button', { name: 'Chapter 1/2.png #1' }).click();
    await dialog.waitFor({ state: 'detached' });
    await pos.filter({ hasText: 'Page 2 of 3' }).waitFor();
    assert.deepEqual(await unnamedControls(page), []);
    tab.assertClean();
  });

  it('queues the volumes of a folder in order, pauses one and resumes it after its finished pages', async () => {
    const { page } = tab;
    world.fake.delayMs = 3000;
    await selectPath(page, 'files/queue');
    await openSideTab(page, 'Actions');
    const section = page.getByRole('region', { name: 'Volumes in this folder' });
    await section.getByRole('button', { name: 'Translate 2 volumes' }).click();
    const cardA = section.getByRole('group', { name: 'Volume job for files/queue/a.cbz' });
    const cardB = section.getByRole('group', { name: 'Volume job for files/queue/b.cbz' });
    await badge(cardB, 'Queued').waitFor({ timeout: 20_000 });
    await cardB.getByText(/^Queued on the server behind another job: next to run\./).waitFor();
    await screenshot(page, 'volume-queue-light');

    // Paused once its first page is done: the next volume starts.
    await cardA.getByText(/✓ 1 translated/).waitFor({ timeout: 30_000 });
    await cardA.getByRole('button', { name: /^Pause/ }).click();
    await badge(cardA, 'Cancelled').waitFor({ timeout: 30_000 });
    const paused = await cardA.getByText(/^Paused after \d of 3 pages\./).textContent();
    const done = Number(/after (\d)/.exec(paused ?? '')![1]);
    assert.ok(done >= 1 && done < 3, paused ?? '');
    world.fake.delayMs = 0;
    await badge(cardB, 'Done').waitFor({ timeout: 60_000 });
    await cardB.getByText('✕ 1 failed').waitFor();
    await waitForFile(world.file('queue/b_translated.cbz'));
    // The damaged page is in the output as it was, and its failure is shown on its row and tile.
    assert.deepEqual(
      zipNames(readFileSync(world.file('queue/b_translated.cbz'))).filter(
        (n) => n.endsWith('.png') || n.endsWith('.jpg'),
      ).length,
      3,
    );
    await selectPath(page, 'files/queue/b.cbz');
    const failedRow = page
      .getByRole('region', { name: 'Pages of the run on files/queue/b.cbz' })
      .locator('tr.item-failed');
    await failedRow.getByText(/left as in the source/).waitFor();
    await page
      .getByRole('region', { name: 'Actions for volume b.cbz' })
      .getByRole('button', { name: 'Open pages' })
      .first()
      .click();
    await page
      .getByRole('region', { name: 'Volume b.cbz', exact: true })
      .getByRole('button', { name: /^Page 2: 2\.png, failed/ })
      .waitFor();
    await screenshot(page, 'volume-page-failed-light');

    // Resumed: the run says where it goes on from, and finishes.
    await selectPath(page, 'files/queue/a.cbz');
    const panel = page.getByRole('region', { name: 'Actions for volume a.cbz' });
    await panel.getByRole('radio', { name: /^PDF/ }).check();
    const resume = panel.getByRole('button', { name: `Resume (${done} of 3 pages done)` });
    await resume.click();
    const card = panel.getByRole('group', { name: 'Volume job for files/queue/a.cbz' });
    await card
      .getByTestId('volume-resumed')
      .getByText(`Resumed: ${done} of 3 pages were finished by an earlier run.`)
      .waitFor({ timeout: 20_000 });
    await badge(card, 'Done').waitFor({ timeout: 60_000 });
    await card.getByRole('link', { name: 'files/queue/a_translated.pdf' }).waitFor();
    assert.equal(readFileSync(world.file('queue/a_translated.pdf')).subarray(0, 5).toString(), '%PDF-');
    // The progress kept beside a volume leads back to it.
    await selectPath(page, 'files/queue/a_translation_progress.json');
    await page.locator('#side-panel').getByRole('heading', { name: 'Progress of a volume' }).waitFor();
    await page.locator('#side-panel').getByRole('button', { name: 'Open the volume' }).click();
    await page
      .getByRole('region', { name: 'Volume a.cbz', exact: true })
      .getByText(/Translated: all 3 pages/)
      .waitFor();
    await assertProtocolClean(page);
    tab.assertClean();
  });
});

// Manga pages against the real server with the tiny test models: the module,
// single pages by path and dropped from the desktop, the compare view,
// folder runs and the gallery.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import {
  launchBrowser,
  openApp,
  startWorld,
  useFakeEngine,
  openSideTab,
  screenshot,
  waitForFile,
  assertProtocolClean,
  installMangaModels,
  logText,
  type World,
  type Tab,
} from './harness';
import type { Browser, Page } from './pw';
import { makeMangaPage } from './zip';
import { selectPath, jobCard, badge, unnamedControls, dropFiles } from './shared';

function listFiles(dir: string): string[] {
  const out: string[] = [];
  const walk = (d: string) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      if (statSync(p).isDirectory()) walk(p);
      else out.push(relative(dir, p));
    }
  };
  walk(dir);
  return out.sort();
}

// Records every text a selector's elements show while the test runs, so
// short-lived states (stages that pass quickly) can be checked afterwards.
async function recordTexts(page: Page, selector: string): Promise<void> {
  await page.evaluate((sel) => {
    const w = window as unknown as { __seen: string[]; __seenObs?: MutationObserver };
    w.__seen = [];
    w.__seenObs?.disconnect();
    const take = () => {
      for (const el of document.querySelectorAll(sel)) {
        const t = el.textContent ?? '';
        if (t && w.__seen[w.__seen.length - 1] !== t && !w.__seen.includes(t)) w.__seen.push(t);
      }
    };
    w.__seenObs = new MutationObserver(take);
    w.__seenObs.observe(document.body, { subtree: true, childList: true, characterData: true });
    take();
  }, selector);
}

async function seenTexts(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __seen: string[] }).__seen);
}

async function imageLoaded(page: Page, alt: string): Promise<void> {
  await page.waitForFunction(
    (a) => [...document.querySelectorAll('img')].some((i) => i.alt === a && i.complete && i.naturalWidth > 0),
    alt,
  );
}

describe('manga pages', () => {
  let world: World;
  let browser: Browser;
  let tab: Tab;

  before(async () => {
    world = await startWorld(
      {
        'pages/p01.png': makeMangaPage(),
        'pages/p02.png': makeMangaPage([200, 60, 60]),
        'book/10.png': makeMangaPage([60, 160, 90]),
        'book/2.png': makeMangaPage([200, 60, 60]),
        'book/1.png': makeMangaPage(),
        'book/7.png': Buffer.from('not a picture at all'),
        'slow/a1.png': makeMangaPage(),
        'slow/a2.png': makeMangaPage(),
        'slow/a3.png': makeMangaPage(),
      },
      // The recognition model only: the first load fails for want of the detector.
      { models: { ocr: true } },
    );
    browser = await launchBrowser();
    tab = await openApp(browser);
    await useFakeEngine(tab.page, world.fake);
  });
  after(async () => {
    await browser?.close();
    await world?.close();
  });

  it('fails a load without the detector model, naming its path, then loads in six steps', async () => {
    const { page } = tab;
    await openSideTab(page, 'Manga');
    const panel = page.getByRole('region', { name: 'Manga module' });
    await panel.getByTestId('manga-state').filter({ hasText: 'Unloaded' }).waitFor();
    await panel.getByRole('button', { name: 'Load', exact: true }).click();
    await panel.getByTestId('manga-state').filter({ hasText: 'Error' }).waitFor();
    const alert = panel.getByRole('alert');
    await alert.getByText(/\[model_load\] ONNX model not found at/).waitFor();
    const code = await alert.locator('code').allTextContents();
    assert.ok(
      code.some((c) => c.endsWith('models/detection/model-v8-1l.onnx')),
      `model path shown as code: ${code.join(' | ')}`,
    );
    await alert.getByText('models/README.md').waitFor();
    await panel
      .getByRole('list', { name: 'Load steps' })
      .getByText(/Text box detector: failed/)
      .waitFor();
    await screenshot(page, 'manga-load-error-light');

    installMangaModels(world.base, { detector: true });
    await panel.getByRole('button', { name: 'Load', exact: true }).click();
    await panel.getByTestId('manga-state').filter({ hasText: 'Ready' }).waitFor({ timeout: 30_000 });
    const steps = await panel.getByRole('list', { name: 'Load steps' }).locator('li').allTextContents();
    assert.equal(steps.length, 6);
    for (const s of steps) assert.match(s, /: done$/);
    await panel.getByText('translator_adapter').waitFor();
    // No learned inpainter is placed: the built-in one cleans.
    await panel.getByTestId('manga-engines').getByText('Built-in inpainter').waitFor();
    // The steps arrived in order.
    // The log is newest first.
    const order = [
      ...(await logText(page)).matchAll(/manga_module_progress (?:event="\w+" )?state="\w+" load_step="(\w+)"/g),
    ]
      .map((m) => m[1])
      .reverse();
    const i = order.lastIndexOf('detector');
    assert.deepEqual(
      order.slice(i),
      ['detector', 'cropper', 'ocr', 'inpainter', 'translator', 'done'].slice(0, order.length - i),
      `load steps in the log: ${order.join(', ')}`,
    );
    assert.ok(order.length - i >= 5, `load steps in the log: ${order.join(', ')}`);
    assert.deepEqual(await unnamedControls(page), []);
    tab.assertClean();
  });

  it('translates a page by path through six stages, saves the result and compares both', async () => {
    const { page } = tab;
    await selectPath(page, 'files/pages/p01.png');
    await openSideTab(page, 'Actions');
    // Text on the artwork is translated unless the person says otherwise.
    assert.ok(await page.getByRole('checkbox', { name: 'Translate text outside bubbles' }).isChecked());
    await recordTexts(page, '[data-testid=stage-detail]');
    await page.getByRole('button', { name: 'Translate page', exact: true }).click();
    const card = jobCard(page, 'files/pages/p01.png');
    await badge(card, 'Done').waitFor({ timeout: 30_000 });
    const seen = await seenTexts(page);
    for (let k = 1; k <= 6; k++)
      assert.ok(
        seen.some((t) => t.startsWith(`Stage ${k} of 6`)),
        `stage ${k} shown: ${seen.join(' | ')}`,
      );
    assert.ok(
      seen.some((t) => /Detected \d+ text regions/.test(t)),
      seen.join(' | '),
    );
    await card.getByRole('link', { name: 'files/pages/p01_manga_translation.jpg' }).waitFor();
    await page
      .getByRole('tree', { name: 'Workspace files' })
      .getByRole('treeitem', { name: /^p01_manga_translation\.jpg/ })
      .waitFor();
    assert.ok(existsSync(world.file('pages/p01_manga_translation.jpg')));

    await card.getByRole('button', { name: 'Compare original and result' }).click();
    const view = page.getByRole('region', { name: 'Compare p01.png' });
    await imageLoaded(page, 'Original page p01.png');
    await imageLoaded(page, 'Translated page p01.png');

    // One zoom and one pan for both sides.
    const transforms = () =>
      view.locator('img.page-img').evaluateAll((els) => els.map((e) => (e as HTMLElement).style.transform));
    await view.getByRole('button', { name: 'Zoom in' }).click();
    const box = (await view.getByTestId('pane-original').boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 - 40, box.y + box.height / 2 - 30, { steps: 4 });
    await page.mouse.up();
    const [a, b] = await transforms();
    assert.ok(a && a === b, `both sides move together: ${a} / ${b}`);
    await view.getByRole('button', { name: 'Fit' }).click();
    await screenshot(page, 'manga-compare-light');

    // Holding B shows the original where the translation was.
    await page.keyboard.down('b');
    await view.getByText('Original (held)').waitFor();
    assert.equal(await view.getByTestId('pane-result').locator('img').getAttribute('alt'), 'Original page p01.png');
    await page.keyboard.up('b');
    await view.getByTestId('pane-result').locator('img[alt="Translated page p01.png"]').waitFor();

    // The wipe: the original is clipped at the slider.
    await view.getByRole('button', { name: 'Wipe' }).click();
    const slider = view.getByLabel(/^Wipe: original on the left/);
    await slider.fill('30');
    const clip = () =>
      view
        .getByTestId('pane-wipe')
        .locator('.layer')
        .nth(1)
        .evaluate((e) => (e as HTMLElement).style.clipPath);
    assert.equal(await clip(), 'inset(0px 70% 0px 0px)');
    await screenshot(page, 'manga-compare-wipe-light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await view.getByRole('button', { name: 'Side by side' }).click();
    await screenshot(page, 'manga-compare-dark');
    await page.emulateMedia({ colorScheme: 'light' });
    tab.assertClean();
  });

  it('edits the page: a translation and a role re-rendered, the reading order changed, the page translated again, a new box drawn and undone, texts exported and imported', async () => {
    const { page } = tab;
    const view = page.getByRole('region', { name: 'Compare p01.png' });
    await view.getByRole('button', { name: 'Edit page' }).click();
    const editor = page.getByRole('region', { name: 'Edit p01.png' });
    const list = editor.getByRole('list', { name: 'Text blocks' });
    await list.getByRole('listitem').first().waitFor();
    const count = await list.getByRole('listitem').count();
    assert.ok(count > 1, `the page has ${count} blocks`);

    // Each block shows its place in the reading order, on the page and in the
    // list, and its role.
    const overlay = editor.getByTestId('editor-stage').locator('.edit-box');
    const numbers = Array.from({ length: count }, (_, i) => String(i + 1));
    assert.deepEqual(await overlay.locator('.box-label').allTextContents(), numbers);
    assert.deepEqual(await list.locator('.order-num').allTextContents(), numbers);
    const roles = () => overlay.evaluateAll((els) => els.map((e) => /\brole-(\w+)/.exec(e.className)?.[1]));
    const firstRole = await editor.getByLabel('Role of block 1').inputValue();
    assert.ok(['dialogue', 'narration', 'outside'].includes(firstRole), firstRole);
    assert.equal((await roles())[0], firstRole);
    const translations = () =>
      list
        .getByRole('textbox', { name: /^Translation of block/ })
        .evaluateAll((els) => els.map((e) => (e as HTMLTextAreaElement).value));

    // Edit a translation and a role, and typeset the page again.
    await editor.getByLabel('Translation of block 1').fill('Edited by hand');
    await editor.getByLabel('Role of block 2').selectOption({ label: 'Narration' });
    assert.equal((await roles())[1], 'narration');
    assert.equal(await overlay.nth(1).getAttribute('title'), 'Block 2: narration');
    await editor.getByRole('button', { name: 'Re-render', exact: true }).click();
    await editor
      .getByRole('status')
      .getByText(/^Re-rendered in \d+ ms/)
      .waitFor({ timeout: 30_000 });
    const sidecar = JSON.parse(readFileSync(world.file('pages/p01_manga_translation.page.json'), 'utf8'));
    assert.equal(sidecar.blocks[0].translation, 'Edited by hand');
    assert.equal(sidecar.version, 2);
    assert.equal(sidecar.blocks[1].role, 'narration');
    assert.deepEqual(
      sidecar.blocks.map((b: { order: number }) => b.order),
      numbers.map(Number),
    );
    await screenshot(page, 'manga-editor-light');

    // Move block 1 later: both numberings follow, the focus stays with the
    // block, and undo and redo take the move back and again.
    await editor.getByRole('button', { name: 'Move block 1 later' }).click();
    assert.equal((await translations())[1], 'Edited by hand');
    assert.equal(await editor.getByLabel('Role of block 1').inputValue(), 'narration');
    assert.equal((await roles())[0], 'narration');
    assert.deepEqual(await overlay.locator('.box-label').allTextContents(), numbers);
    assert.deepEqual(await list.locator('.order-num').allTextContents(), numbers);
    assert.equal(
      await page.evaluate(() => document.activeElement?.getAttribute('aria-label')),
      count > 2 ? 'Move block 2 later' : 'Move block 2 earlier',
    );
    await editor.getByRole('button', { name: 'Undo' }).click();
    assert.equal((await translations())[0], 'Edited by hand');
    await editor.getByRole('button', { name: 'Redo' }).click();
    assert.equal((await translations())[1], 'Edited by hand');
    // Dragged back to the top by its grip.
    await list
      .getByRole('listitem')
      .first()
      .evaluate((e) => e.scrollIntoView({ block: 'start' }));
    const grip = (await list.locator('.drag-grip').nth(1).boundingBox())!;
    const top = (await list.getByRole('listitem').first().boundingBox())!;
    await page.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2);
    await page.mouse.down();
    await page.mouse.move(top.x + 60, top.y + 12, { steps: 5 });
    await page.mouse.up();
    await page.waitForFunction(
      () =>
        (
          document.querySelector(
            '.block-list textarea[aria-label="Translation of block 1"]',
          ) as HTMLTextAreaElement | null
        )?.value === 'Edited by hand',
    );
    assert.equal((await roles())[1], 'narration');

    // The whole page translated again in its order, taken as one edit; an
    // engine failure is shown and loses nothing.
    world.fake.failing = true;
    await editor.getByRole('button', { name: 'Translate page again' }).click();
    await editor.getByRole('alert').filter({ hasText: 'fake service is down' }).waitFor({ timeout: 30_000 });
    assert.equal((await translations())[0], 'Edited by hand');
    world.fake.failing = false;
    await editor.getByRole('button', { name: 'Translate page again' }).click();
    await editor
      .getByRole('status')
      .getByText(/^Translated the page again in \d+ ms/)
      .waitFor({ timeout: 30_000 });
    assert.equal(await editor.getByRole('alert').count(), 0);
    const again = await translations();
    assert.ok(again[0] !== 'Edited by hand' && again[0].startsWith('FR:'), again.join(' | '));
    await editor.getByRole('button', { name: 'Undo' }).click();
    assert.equal((await translations())[0], 'Edited by hand');

    // Draw a new box, then undo it.
    await editor.getByRole('button', { name: 'Draw box' }).click();
    const stage = (await editor.getByTestId('editor-stage').boundingBox())!;
    await page.mouse.move(stage.x + stage.width * 0.05, stage.y + stage.height * 0.8);
    await page.mouse.down();
    await page.mouse.move(stage.x + stage.width * 0.3, stage.y + stage.height * 0.95, { steps: 5 });
    await page.mouse.up();
    await list.getByRole('listitem').nth(count).waitFor();
    // A drawn block is read last, as dialogue.
    assert.equal(await overlay.nth(count).locator('.box-label').textContent(), String(count + 1));
    assert.equal(await editor.getByLabel(`Role of block ${count + 1}`).inputValue(), 'dialogue');
    await editor.getByLabel(`Translation of block ${count + 1}`).fill('A new line');
    await editor.getByRole('button', { name: 'Undo' }).click();
    await editor.getByRole('button', { name: 'Undo' }).click();
    await page.waitForFunction((n) => document.querySelectorAll('.block-list > li').length === n, count);

    // Export the texts, change one outside, import them back.
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      editor.getByRole('button', { name: 'Export JSON' }).click(),
    ]);
    const exported = JSON.parse(readFileSync(await download.path(), 'utf8'));
    assert.equal(exported.blocks[0].translation, 'Edited by hand');
    exported.blocks[0].translation = 'Imported again';
    await editor.getByLabel('Texts file to import').setInputFiles({
      name: 'p01.texts.json',
      mimeType: 'application/json',
      buffer: Buffer.from(JSON.stringify(exported)),
    });
    await page.waitForFunction(
      () =>
        (
          document.querySelector(
            '.block-list textarea[aria-label="Translation of block 1"]',
          ) as HTMLTextAreaElement | null
        )?.value === 'Imported again',
    );
    await page.emulateMedia({ colorScheme: 'dark' });
    await screenshot(page, 'manga-editor-dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await editor.getByRole('button', { name: 'Back to compare' }).click();
    tab.assertClean();
  });

  it('shows a block’s text mask, erases and paints it with the brush, cleans the block again and goes back to the mask found', async () => {
    const { page } = tab;
    await page.getByRole('region', { name: 'Compare p01.png' }).getByRole('button', { name: 'Edit page' }).click();
    const editor = page.getByRole('region', { name: 'Edit p01.png' });
    const list = editor.getByRole('list', { name: 'Text blocks' });
    await list.getByRole('listitem').first().waitFor();
    const tools = editor.getByRole('toolbar', { name: 'Text mask' });
    const showMask = editor.getByRole('toolbar', { name: 'Page editor' }).getByRole('button', { name: 'Show mask' });
    const state = editor.getByTestId('mask-state');
    const canvas = editor.getByTestId('mask-canvas');
    const note = list.getByRole('listitem').first().getByTestId('mask-note');
    const status = editor.getByRole('status');
    assert.ok(await showMask.isDisabled(), 'no block selected');

    // Filling paints the whole box: no mask to edit.
    const cleaning = editor.getByLabel('Cleaning');
    assert.equal(await cleaning.inputValue(), 'auto');
    await list.locator('.block-title').first().click();
    await cleaning.selectOption('fill');
    assert.ok(await showMask.isDisabled());
    await editor.getByText('Filling paints the whole box: choose another cleaning to edit the text mask').waitFor();
    await cleaning.selectOption('inpaint');
    await showMask.click();
    assert.equal(await showMask.getAttribute('aria-pressed'), 'true');
    await state.filter({ hasText: 'Found mask of block 1' }).waitFor({ timeout: 30_000 });

    // The pixels of the mask on its canvas, [text, all], once it shows `want`
    // pixels of text ('some': any at all).
    const covered = async (want: number | 'some', what: string): Promise<[number, number]> => {
      const count = (w: number | 'some' | null) => {
        const c = document.querySelector<HTMLCanvasElement>('[data-testid=mask-canvas]');
        if (!c) return null;
        const d = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
        let n = 0;
        for (let i = 3; i < d.length; i += 4) if (d[i] > 127) n++;
        return w === null || (w === 'some' ? n > 0 : n === w) ? [n, c.width * c.height] : null;
      };
      try {
        const got = await page.waitForFunction(count, want, { timeout: 5000 });
        return (await got.jsonValue()) as [number, number];
      } catch (e) {
        throw new Error(`${what}: ${JSON.stringify(await page.evaluate(count, null))}`, { cause: e });
      }
    };
    const [found, all] = await covered('some', 'the mask found covers the block’s text');
    assert.ok(found < all, `the mask found is not the whole area: ${found} of ${all}`);

    // Brush strokes, in fractions of the canvas.
    const stroke = async (points: [number, number][]) => {
      const r = (await canvas.boundingBox())!;
      const at = ([fx, fy]: [number, number]) => [r.x + r.width * fx, r.y + r.height * fy] as const;
      await page.mouse.move(...at(points[0]));
      await page.mouse.down();
      for (const p of points.slice(1)) await page.mouse.move(...at(p), { steps: 6 });
      await page.mouse.up();
    };
    await tools.getByRole('button', { name: 'Zoom to block' }).click();
    await screenshot(page, 'manga-editor-mask-found-light');
    await tools.getByRole('button', { name: 'Erase from mask' }).click();
    await tools.getByLabel('Brush size').fill('80');
    await tools.getByText('80 px').waitFor();
    await stroke([
      [0, 0.5],
      [1, 0.5],
    ]);
    await covered(0, 'a wide stroke erases it all');
    await state.filter({ hasText: 'strokes not applied' }).waitFor();
    await tools.getByRole('button', { name: 'Add to mask' }).click();
    await tools.getByLabel('Brush size').fill('4');
    const diagonal: [number, number][] = [
      [0.15, 0.15],
      [0.85, 0.85],
    ];
    await stroke(diagonal);
    await covered('some', 'a thin stroke paints a line');
    // Undo takes back the stroke first.
    await editor.getByRole('button', { name: 'Undo', exact: true }).click();
    await covered(0, 'the line undone');
    await stroke(diagonal);
    const [line] = await covered('some', 'the line again');
    assert.ok(line < all / 2, `a thin line: ${line} of ${all}`);

    await tools.getByRole('button', { name: 'Clean block again' }).click();
    await status.getByText(/^Cleaned block 1 again with the drawn mask in \d+ ms/).waitFor({ timeout: 30_000 });
    await note.filter({ hasText: 'Mask drawn' }).waitFor();
    await state.filter({ hasText: 'Drawn mask of block 1' }).waitFor();
    const sidecar = () => JSON.parse(readFileSync(world.file('pages/p01_manga_translation.page.json'), 'utf8'));
    assert.equal(sidecar().mask, 'p01_manga_translation.mask.png');
    assert.equal(sidecar().blocks[0].mask_edited, true);
    assert.equal(sidecar().cleaning, 'inpaint');
    assert.ok(existsSync(world.file('pages/p01_manga_translation.mask.png')));

    // Shown again, the mask comes back from the server as it was drawn.
    await showMask.click();
    await canvas.waitFor({ state: 'detached' });
    await showMask.click();
    await state.filter({ hasText: 'Drawn mask of block 1' }).waitFor({ timeout: 30_000 });
    await covered(line, 'the drawn mask, as drawn');
    assert.deepEqual(await unnamedControls(page), []);
    await screenshot(page, 'manga-editor-mask-light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await screenshot(page, 'manga-editor-mask-dark');
    await page.emulateMedia({ colorScheme: 'light' });

    // A box moved: the drawn mask no longer fits, and is put away; undo brings it back.
    await editor.getByTestId('editor-stage').focus();
    await page.keyboard.press('ArrowRight');
    await canvas.waitFor({ state: 'detached' });
    assert.equal(await showMask.getAttribute('aria-pressed'), 'false');
    await status.getByText(/^Block 1 changed its box: it will be cleaned with the mask found/).waitFor();
    assert.equal(await note.count(), 0);
    await editor.getByRole('button', { name: 'Undo', exact: true }).click();
    await note.waitFor();

    // Back to the mask found.
    await showMask.click();
    await state.filter({ hasText: 'Drawn mask of block 1' }).waitFor({ timeout: 30_000 });
    await tools.getByRole('button', { name: 'Use found mask' }).click();
    await status.getByText('Block 1 is cleaned with the mask found again').waitFor({ timeout: 30_000 });
    await state.filter({ hasText: 'Found mask of block 1' }).waitFor({ timeout: 30_000 });
    await covered(found, 'the mask found, as before');
    assert.equal(await note.count(), 0);
    assert.equal(sidecar().blocks[0].mask_edited, undefined);
    await editor.getByRole('button', { name: 'Back to compare' }).click();
    tab.assertClean();
  });

  it('translates a dropped page: result with a Download button, nothing written', async () => {
    const { page } = tab;
    const before = listFiles(world.files);
    await dropFiles(page, '.viewer-body', [
      { name: 'dropped.png', data: makeMangaPage([150, 90, 200]), type: 'image/png' },
    ]);
    await page.getByRole('tab', { name: 'Dropped: dropped.png' }).waitFor();
    const card = jobCard(page, 'dropped.png');
    await badge(card, 'Done').waitFor({ timeout: 30_000 });
    await imageLoaded(page, 'Translated page dropped.png');
    await imageLoaded(page, 'Original page dropped.png');
    const download = page.waitForEvent('download');
    await page.getByRole('link', { name: 'Download result' }).click();
    const file = await download;
    assert.equal(file.suggestedFilename(), 'dropped_manga_translation.jpg');
    assert.deepEqual(listFiles(world.files), before, 'nothing written to the workspace');
    tab.assertClean();
  });

  it('cancels a page that waits on the engine', async () => {
    const { page } = tab;
    world.fake.delayMs = 1500;
    await selectPath(page, 'files/pages/p02.png');
    await openSideTab(page, 'Actions');
    await page.getByRole('button', { name: 'Translate page', exact: true }).click();
    const card = jobCard(page, 'files/pages/p02.png');
    await card.getByText(/^Stage 4 of 6/).waitFor({ timeout: 20_000 });
    await card.getByRole('button', { name: /^Cancel/ }).click();
    await badge(card, 'Cancelled').waitFor({ timeout: 20_000 });
    assert.equal(await card.getByRole('alert').count(), 0, 'a cancel is not an error');
    world.fake.delayMs = 0;
    assert.ok(!existsSync(world.file('pages/p02_manga_translation.jpg')));
    tab.assertClean();
  });

  it('hears at once that another tab unloaded the module, and shows the server’s refusal of a dropped page', async () => {
    const { page } = tab;
    await selectPath(page, 'files/pages/p02.png');
    await page.getByRole('button', { name: 'Translate page', exact: true }).waitFor();
    const other = await openApp(browser);
    await openSideTab(other.page, 'Manga');
    const otherPanel = other.page.getByRole('region', { name: 'Manga module' });
    await otherPanel.getByTestId('manga-state').filter({ hasText: 'Ready' }).waitFor();
    await otherPanel.getByRole('button', { name: 'Unload', exact: true }).click();
    await otherPanel.getByTestId('manga-state').filter({ hasText: 'Unloaded' }).waitFor({ timeout: 20_000 });
    other.assertClean();
    await other.context.close();

    // No refusal needed: the change reached this tab by itself.
    await page.locator('.chip.manga', { hasText: 'Manga: unloaded' }).waitFor();
    const blocked = page.getByRole('button', { name: /^Translate page \(load the manga module first/ });
    await blocked.waitFor();
    assert.equal(await blocked.isEnabled(), false);

    // A dropped page still goes to the server, which refuses it with its reason.
    await dropFiles(page, '.viewer-body', [
      { name: 'late.png', data: makeMangaPage([90, 150, 200]), type: 'image/png' },
    ]);
    const card = jobCard(page, 'late.png');
    await badge(card, 'Refused').waitFor();
    await card.getByRole('alert').getByText('Manga module is not ready (current state: unloaded)').waitFor();
    // The refusal's code (not_loaded) picks the hint.
    await card.getByText('Load the manga module and an active engine (Engines), then start again.').waitFor();
    tab.assertClean();
  });

  it('lists a folder in natural order, runs it into an output folder, and browses the results', async () => {
    const { page } = tab;
    await openSideTab(page, 'Manga');
    const panel = page.getByRole('region', { name: 'Manga module' });
    await panel.getByRole('button', { name: 'Load', exact: true }).click();
    await panel.getByTestId('manga-state').filter({ hasText: 'Ready' }).waitFor({ timeout: 30_000 });

    await selectPath(page, 'files/book');
    await openSideTab(page, 'Actions');
    const section = page.getByRole('region', { name: 'Manga pages in this folder' });
    await section.getByRole('button', { name: 'Open gallery' }).click();
    const gallery = page.getByRole('region', { name: 'Gallery of files/book' });
    const names = () => gallery.locator('.thumb-name').allTextContents();
    await gallery.locator('.thumb-name').nth(3).waitFor();
    assert.deepEqual(await names(), ['1.png', '2.png', '7.png', '10.png']);

    await section.getByLabel('Into a folder, keeping the page names').check();
    await section.getByLabel('Output folder (created if missing)').fill('files/book/out');
    await recordTexts(page, '[data-testid=page-badge]');
    await section.getByRole('button', { name: 'Translate manga pages', exact: true }).click();
    const card = section.getByRole('group', { name: 'Manga folder job for files/book' });
    await badge(card, 'Done').waitFor({ timeout: 60_000 });
    await card.getByText('✓ 3 succeeded').waitFor();
    await card.getByText('✕ 1 failed').waitFor();
    const seen = await seenTexts(page);
    assert.ok(
      seen.some((t) => /^stage [1-6] of 6$/.test(t)),
      `per-page stages shown: ${seen.join(' | ')}`,
    );
    for (const n of ['1.png', '2.png', '10.png']) await waitForFile(world.file(`book/out/${n}`));
    assert.ok(!existsSync(world.file('book/out/7.png')));
    await card.locator('tr.item-failed .item-error').waitFor();
    await card.getByRole('button', { name: 'Retry failed pages' }).waitFor();

    // The gallery shows each page's end state; the failed one with its text.
    await gallery.getByRole('button', { name: 'Page 1: 1.png, done' }).waitFor();
    await gallery.getByRole('button', { name: 'Page 3: 7.png, failed' }).waitFor();
    await screenshot(page, 'manga-gallery-light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await screenshot(page, 'manga-gallery-dark');
    await page.emulateMedia({ colorScheme: 'light' });

    // Page by page with the keyboard, stopping at both ends.
    await gallery.getByRole('button', { name: 'Page 1: 1.png, done' }).click();
    const pos = gallery.getByTestId('page-position');
    await pos.filter({ hasText: 'Page 1 of 4' }).waitFor();
    await imageLoaded(page, 'Translated page 1.png');
    await page.keyboard.press('ArrowLeft');
    await pos.filter({ hasText: 'Page 1 of 4' }).waitFor();
    await page.keyboard.press('ArrowRight');
    await pos.filter({ hasText: 'Page 2 of 4' }).waitFor();
    for (const [key, want] of [
      ['PageDown', 3],
      ['PageDown', 4],
      ['ArrowRight', 4],
    ] as const) {
      await page.keyboard.press(key);
      await pos
        .filter({ hasText: `Page ${want} of 4` })
        .waitFor()
        .catch(async (e: Error) => {
          const info = await page.evaluate(() => ({
            active: document.activeElement?.outerHTML.slice(0, 120),
            pos: document.querySelector('[data-testid=page-position]')?.textContent,
          }));
          throw new Error(`${e.message}\nafter ${key}: ${JSON.stringify(info)}`);
        });
    }
    await imageLoaded(page, 'Translated page 10.png');
    // Never while typing: the go-to field takes the arrows.
    await page.keyboard.press('g');
    const field = gallery.getByLabel(/^Go to page/);
    await field.waitFor();
    assert.ok(await field.evaluate((el) => el === document.activeElement), 'the go-to field has the focus at once');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowDown');
    await pos.filter({ hasText: 'Page 4 of 4' }).waitFor();
    await field.fill('2');
    await page.keyboard.press('Enter');
    await pos.filter({ hasText: 'Page 2 of 4' }).waitFor();
    await imageLoaded(page, 'Translated page 2.png');
    assert.deepEqual(await unnamedControls(page), []);

    // Failed pages run again one by one as single pages.
    await card.getByRole('button', { name: 'Retry failed pages' }).click();
    // The jobs dock lists them.
    const retry = page
      .getByRole('table', { name: 'Jobs of this tab' })
      .getByRole('row')
      .filter({ hasText: 'files/book/7.png' });
    await badge(retry, 'Failed').waitFor({ timeout: 20_000 });
    await retry.getByText(/Error in textbox detection/).waitFor();
    tab.assertClean();
  });

  it('translates a page and compares it with the keyboard only', async () => {
    const { page } = tab;
    await page.getByRole('heading', { name: 'Workspace' }).click();
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute('data-path') ?? null);
    const expectFocus = (p: string) =>
      page.waitForFunction((x) => document.activeElement?.getAttribute('data-path') === x, p, { timeout: 3000 });
    for (let i = 0; i < 30 && !(await focused()); i++) await page.keyboard.press('Tab');
    await page.keyboard.press('Home');
    await expectFocus('files/book');
    await page.keyboard.type('pages');
    await expectFocus('files/pages');
    if ((await page.locator('[data-path="files/pages"]').getAttribute('aria-expanded')) !== 'true')
      await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await expectFocus('files/pages/p01.png');
    // Past p01's result and its page document.
    for (let i = 0; i < 5 && (await focused()) !== 'files/pages/p02.png'; i++) await page.keyboard.press('ArrowDown');
    await expectFocus('files/pages/p02.png');
    await page.keyboard.press('Shift+F10');
    await page.getByRole('menu', { name: 'Actions for files/pages/p02.png' }).waitFor();
    for (let i = 0; i < 5 && (await page.evaluate(() => document.activeElement?.textContent)) !== 'Translate page'; i++)
      await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    const card = jobCard(page, 'files/pages/p02.png');
    await badge(card, 'Done').waitFor({ timeout: 30_000 });
    await page.locator('[data-path="files/pages/p02.png"]').focus();
    await page.keyboard.press('Enter');
    const view = page.getByRole('region', { name: 'Compare p02.png' });
    await imageLoaded(page, 'Translated page p02.png');
    // Out of the tree (where letters search by name) into the viewer.
    const inView = () => view.evaluate((v) => v.contains(document.activeElement));
    for (let i = 0; i < 30 && !(await inView()); i++) await page.keyboard.press('Tab');
    assert.ok(await inView(), 'Tab reaches the compare view');
    await page.keyboard.press('+');
    assert.notEqual(await view.getByTestId('compare-zoom').textContent(), '', 'zoom shown');
    await page.keyboard.down('b');
    await view.getByText('Original (held)').waitFor();
    await page.keyboard.up('b');
    await view.getByText('Translated', { exact: true }).waitFor();
    tab.assertClean();
  });

  it('cancels a folder run with the count processed, and Unload waits meanwhile', async () => {
    const { page } = tab;
    world.fake.delayMs = 1500;
    await selectPath(page, 'files/slow');
    const section = page.getByRole('region', { name: 'Manga pages in this folder' });
    await section.getByLabel('Beside the pages (<page>_translated)').check();
    await section.getByRole('button', { name: 'Translate manga pages', exact: true }).click();
    const card = section.getByRole('group', { name: 'Manga folder job for files/slow' });
    await card.getByText(/page 1 of 3/).waitFor();
    // The module panel's Unload waits for the batch.
    await openSideTab(page, 'Manga');
    await page.getByRole('button', { name: 'Unload (a folder batch is running)' }).waitFor();
    await openSideTab(page, 'Actions');
    await card.getByRole('button', { name: /^Cancel/ }).click();
    await badge(card, 'Cancelled').waitFor({ timeout: 30_000 });
    await card.getByText(/Cancelled: \d of 3 pages processed\./).waitFor();
    world.fake.delayMs = 0;
    await assertProtocolClean(page);
    tab.assertClean();
  });
});

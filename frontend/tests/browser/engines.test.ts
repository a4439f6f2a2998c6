// Engines, the global pair and the string translator.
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

describe('engines and string translation', () => {
  let world: World;
  let browser: Browser;
  let tab: Tab;

  before(async () => {
    world = await startWorld({ 'a.txt': 'x\n' });
    browser = await launchBrowser();
    tab = await openApp(browser);
  });
  after(async () => {
    await browser?.close();
    await world?.close();
  });

  it('blocks a text of 5,000 characters or more while Google is active', async () => {
    const { page } = tab;
    await openSideTab(page, 'Translate text');
    const input = page.getByLabel('Text to translate');
    await input.fill('x'.repeat(4999));
    assert.equal(await page.getByRole('button', { name: 'Translate', exact: true }).isEnabled(), true);
    await input.fill('x'.repeat(5000));
    await page.getByText(/5,000 characters — the Google engine takes under 5,000/).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Translate', exact: true }).isEnabled(), false);
    await input.press('Control+Enter');
    assert.equal(await page.locator('output[aria-label=Translation]').count(), 0, 'nothing was sent');
    await input.fill('');
    tab.assertClean();
  });

  it('configures the LLM service with Save & reload and makes it active', async () => {
    const { page } = tab;
    await useFakeEngine(page, world.fake);
    const steps = page.getByRole('list', { name: 'Save and reload steps' });
    for (const s of ['Save settings', 'Load LLM service', 'Make LLM service active'])
      await steps.getByText(s).waitFor();
    assert.equal(await steps.locator('.step.done').count(), 3);
    // The key is not kept in the page.
    assert.equal(await page.getByLabel('API key', { exact: true }).inputValue(), '');
    const stored = await page.evaluate(() => JSON.stringify(localStorage));
    assert.ok(!stored.includes('sk-test-not-a-secret'), 'the key never reaches local storage');
    const row = page.locator('tr[data-engine=litellm]');
    await row.locator('.badge', { hasText: /Active$/ }).waitFor();

    // A second Save & reload with the engine loaded and active goes through Google.
    await page.getByLabel('Model', { exact: true }).fill('openai/fake-model-2');
    await page.getByLabel('API base (optional)', { exact: true }).fill(world.fake.apiBase);
    await page.getByRole('button', { name: 'Save & reload' }).click();
    for (const s of ['Make Google active', 'Unload LLM service', 'Make LLM service active'])
      await steps.getByText(s).waitFor();
    await page.waitForFunction(() => document.querySelectorAll('.steps .step.done').length === 5);
    await row.locator('.badge', { hasText: /Active$/ }).waitFor();
    tab.assertClean();
  });

  it('saves the context settings with the service settings; another tab reads them back', async () => {
    const { page } = tab;
    const context = page.getByRole('group', { name: 'Context', exact: true });
    const pages = context.getByLabel('Earlier pages as context');
    // What the server uses while nothing else is stored.
    assert.equal(await context.getByRole('radio', { name: /^Whole page \/ chunk with context/ }).isChecked(), true);
    assert.equal(await pages.inputValue(), '2');
    assert.equal(await context.getByLabel('Context budget (tokens)').inputValue(), '1500');
    assert.equal(await context.getByLabel('Segments per request').inputValue(), '20');
    await context.getByText('These settings apply to the offline model too.').waitFor();

    const save = page.getByRole('button', { name: 'Save & reload' });
    await pages.fill('0');
    await context.getByText('A whole number from 1 to 1,000,000.').waitFor();
    assert.equal(await save.isEnabled(), false, 'a count below 1 is not sent');

    const other = await openApp(browser);
    try {
      await openSideTab(other.page, 'Engines');
      await pages.fill('3');
      await context.getByRole('radio', { name: /^Each text alone/ }).check();
      await context.getByLabel('Segments per request').fill('5');
      await save.click();
      // The engine changes reach the other tab, which reads the stored settings again.
      await other.page.waitForFunction(
        () =>
          [...document.querySelectorAll<HTMLInputElement>('.llm-context input[type=number]')]
            .map((i) => i.value)
            .join() === '3,1500,5',
      );
      const read = other.page.getByRole('group', { name: 'Context', exact: true });
      assert.equal(await read.getByRole('radio', { name: /^Each text alone/ }).isChecked(), true);
      other.assertClean();
    } finally {
      await other.context.close();
    }
    await page.waitForFunction(() => document.querySelectorAll('.steps .step.done').length === 5);
    tab.assertClean();
  });

  it('explains refusals: unloading the active engine, loading the offline model without its file', async () => {
    const { page } = tab;
    await page.getByRole('button', { name: 'Unload LLM service', exact: true }).click();
    await page.getByText('LLM service is the active engine: make another engine active first.').waitFor();
    await page.getByRole('button', { name: 'Load Offline model', exact: true }).click();
    // The server's own reason, with the path it looked at.
    await page.getByText('Loading Offline model was refused:').waitFor();
    await page.getByText(/^Model file not found: \/.*\/models\/translation\/Offline_Global_Model\.gguf$/).waitFor();
    await page
      .locator('tr[data-engine=offline]')
      .locator('.badge', { hasText: /Not loaded$/ })
      .waitFor();
    await page
      .locator('tr[data-engine=google]')
      .locator('.badge', { hasText: /Loaded$/ })
      .waitFor();
    await page
      .locator('tr[data-engine=litellm]')
      .locator('.badge', { hasText: /Active$/ })
      .waitFor();
    tab.assertClean();
  });

  it('changes the global pair and shows the codes the server settled on', async () => {
    const { page } = tab;
    const pair = page.getByRole('region', { name: 'Language pair for text and book jobs' });
    await pair.getByLabel('From').selectOption('ja');
    await pair.getByLabel('To').selectOption('zh-cn');
    await pair.getByRole('button', { name: 'Apply pair' }).click();
    await page.getByRole('button', { name: /^Engine: .* litellm, ja to zh-cn/ }).waitFor();
    await pair.getByText('Japanese (ja) → Chinese (Simplified) (zh-cn)').waitFor();
    await screenshot(page, 'engines-light');
    await pair.getByRole('button', { name: 'Swap' }).click();
    await page.getByRole('button', { name: /^Engine: .* litellm, zh-cn to ja/ }).waitFor();
    tab.assertClean();
  });

  it('translates with Ctrl+Enter, shows only the newest of two quick requests, and shows a failure with its hint', async () => {
    const { page } = tab;
    await openSideTab(page, 'Translate text');
    const input = page.getByLabel('Text to translate');
    await page.getByLabel('From', { exact: true }).first().selectOption('en');
    await page.getByLabel('To', { exact: true }).first().selectOption('fr');
    await input.fill('Good morning');
    await input.press('Control+Enter');
    await page
      .getByRole('status', { name: 'Translation' })
      .or(page.locator('output[aria-label=Translation]'))
      .filter({ hasText: 'FR:Good morning' })
      .waitFor();

    world.fake.delayMs = 400;
    const before = world.fake.requests;
    await input.fill('first request');
    await input.press('Control+Enter');
    await input.fill('second request');
    await input.press('Control+Enter');
    const result = page.locator('output[aria-label=Translation]');
    await result.filter({ hasText: 'FR:second request' }).waitFor();
    // Both were answered; the older answer is never shown.
    while (world.fake.requests < before + 2) await new Promise((r) => setTimeout(r, 50));
    await page.waitForTimeout(100);
    assert.equal(await result.textContent(), 'FR:second request');
    world.fake.delayMs = 0;

    world.fake.failing = true;
    await input.fill('this will fail');
    await input.press('Control+Enter');
    const alert = page.getByRole('alert').filter({ hasText: 'LiteLLM translation failed:' });
    await alert.waitFor();
    await alert.getByText('Check the model string, API key and API base in Engines.').waitFor();
    assert.match((await alert.textContent()) ?? '', /HTTP 500: fake service is down/);
    world.fake.failing = false;

    await page.getByText(/History \(\d+\)/).waitFor();
    await assertProtocolClean(page);
    tab.assertClean();
  });
});

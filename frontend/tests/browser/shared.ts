import assert from 'node:assert/strict';
import { renameSync, statSync, writeFileSync } from 'node:fs';
import type { Page } from './pw';

export async function selectPath(page: Page, path: string): Promise<void> {
  const tree = page.getByRole('tree', { name: 'Workspace files' });
  const parts = path.split('/');
  for (let i = 1; i < parts.length - 1; i++) {
    const item = tree.locator(`[data-path="${parts.slice(0, i + 1).join('/')}"]`);
    if ((await item.getAttribute('aria-expanded')) !== 'true') await item.click();
  }
  await tree.locator(`[data-path="${path}"]`).click();
}

export function jobCard(scope: Page | ReturnType<Page['locator']>, target: string) {
  return scope.getByRole('group', { name: new RegExp(`job for ${target.replace(/[.]/g, '\\.')}$`) });
}

// A job's state badge ("✓ Done", "– Cancelled", ...), by its word.
export function badge(scope: ReturnType<Page['locator']>, word: string) {
  return scope
    .locator('.badge')
    .filter({ hasText: new RegExp(`${word}$`) })
    .first();
}

// Elements a user operates that have no accessible name (a simple
// computation: aria-label, aria-labelledby, label elements, text, title).
export async function unnamedControls(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const nameOf = (el: Element): string => {
      const label = el.getAttribute('aria-label');
      if (label?.trim()) return label;
      const by = el.getAttribute('aria-labelledby');
      if (by)
        return by
          .split(/\s+/)
          .map((id) => document.getElementById(id)?.textContent ?? '')
          .join(' ');
      const labels = (el as HTMLInputElement).labels;
      if (labels && labels.length) return [...labels].map((l) => l.textContent ?? '').join(' ');
      if (
        el.tagName === 'BUTTON' ||
        el.getAttribute('role') === 'treeitem' ||
        el.getAttribute('role') === 'tab' ||
        el.tagName === 'A'
      )
        return el.textContent ?? '';
      return el.getAttribute('title') ?? '';
    };
    const sel =
      'button, input:not([type=hidden]), select, textarea, a[href], [role=progressbar], [role=treeitem], [role=tab], [role=menuitem], [role=tree], [role=region]';
    return [...document.querySelectorAll(sel)]
      .filter((el) => !nameOf(el).trim())
      .map((el) => el.outerHTML.slice(0, 120));
  });
}

// Drops files on an element as the desktop would (a DataTransfer made in the
// page); with hold, the files stay dragged over it without being dropped.
export async function dropFiles(
  page: Page,
  selector: string,
  files: Array<{ name: string; data: Buffer | string; type?: string }>,
  hold = false,
): Promise<void> {
  const sent = files.map((f) => ({
    name: f.name,
    type: f.type ?? 'application/octet-stream',
    base64: Buffer.from(f.data).toString('base64'),
  }));
  await page.evaluate(
    ({ selector, sent, hold }) => {
      const dt = new DataTransfer();
      for (const f of sent)
        dt.items.add(new File([Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0))], f.name, { type: f.type }));
      const target = document.querySelector(selector)!;
      for (const type of hold ? ['dragenter', 'dragover'] : ['dragenter', 'dragover', 'drop'])
        target.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
    },
    { selector, sent, hold },
  );
}

// Sets the translation of a page's block in a text script: the line after
// the block's header and its "> " source lines.
export function correct(script: string, header: string, translation: string): string {
  const lines = script.split('\n');
  let at = lines.findIndex((l) => l.startsWith(header + ' ['));
  assert.ok(at >= 0, `no header "${header}" in the script:\n${script}`);
  at++;
  while (lines[at].startsWith('>')) at++;
  lines[at] = translation;
  return lines.join('\n');
}

// Saves a workspace file as an editor would (a new file renamed over it, so
// the watcher never sees it half written) and waits for the tree to show the
// new version. The tree's title tells the time to the second, so the file is
// saved in a later second than its last change.
export async function saveAndWait(page: Page, path: string, file: string, text: string): Promise<void> {
  const item = page.getByRole('tree', { name: 'Workspace files' }).locator(`[data-path="${path}"]`);
  const saved = await item.getAttribute('title');
  const wait = Math.floor(statSync(file).mtimeMs / 1000) * 1000 + 1000 - Date.now();
  if (wait > 0) await page.waitForTimeout(wait + 20);
  writeFileSync(`${file}.saving`, text);
  renameSync(`${file}.saving`, file);
  await page.waitForFunction(([sel, before]) => document.querySelector(sel)?.getAttribute('title') !== before, [
    `[data-path="${path}"]`,
    saved,
  ] as const);
}

// The bytes of the picture a page's view shows as its result (their length
// and a checksum), once it shows one other than `not`. Polled from here:
// waitForFunction takes an async predicate's promise itself as an answer.
export async function shownResult(page: Page, name: string, not = ''): Promise<string> {
  const alt = `Translated page ${name}`;
  const deadline = Date.now() + 15_000;
  for (;;) {
    const seen = await page.evaluate(async (alt) => {
      const img = [...document.querySelectorAll('img')].find((i) => i.alt === alt && i.complete && i.naturalWidth > 0);
      if (!img) return null;
      const bytes = new Uint8Array(await (await fetch(img.src)).arrayBuffer());
      let sum = 0;
      for (const b of bytes) sum = (sum * 31 + b) % 1_000_000_007;
      return `${bytes.length}:${sum}`;
    }, alt);
    if (seen && seen !== not) return seen;
    assert.ok(Date.now() < deadline, `"${alt}" shows ${seen ? 'the picture it showed before' : 'no picture'}`);
    await page.waitForTimeout(100);
  }
}

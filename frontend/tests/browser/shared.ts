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

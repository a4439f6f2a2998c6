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
  return scope.locator('.badge').filter({ hasText: new RegExp(`${word}$`) }).first();
}

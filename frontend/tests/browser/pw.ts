// playwright-core is CommonJS; its named exports come through the default.
import pw from 'playwright-core';
export const { chromium } = pw;
export type { Browser, BrowserContext, Page, ConsoleMessage, Locator } from 'playwright-core';

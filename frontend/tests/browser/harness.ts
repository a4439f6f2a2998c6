// Runs the real pagewright executable from a temporary base directory with
// fixtures made here, a fake OpenAI-compatible chat service on loopback, and
// Debian's Chromium driven by playwright-core.

import { spawn, type ChildProcess } from 'node:child_process';
import { createServer, type Server } from 'node:http';
import {
  cpSync,
  existsSync,
  linkSync,
  mkdirSync,
  mkdtempSync,
  rmSync,
  symlinkSync,
  writeFileSync,
  copyFileSync,
  openSync,
  closeSync,
  readFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page, type ConsoleMessage } from './pw';

const here = dirname(fileURLToPath(import.meta.url));
// build-tests/browser/ -> frontend/
const frontendDir = resolve(here, '../..');
const repoDir = resolve(frontendDir, '..');

export const EXECUTABLE = process.env.PW_EXECUTABLE ?? join(repoDir, 'build/pagewright');
export const FRONTEND_OUT = process.env.PW_FRONTEND_OUT ?? join(frontendDir, 'out');
export const ARTIFACTS = process.env.PW_ARTIFACTS ?? join(repoDir, 'build/frontend-artifacts');
export const CHROMIUM = process.env.PW_CHROMIUM ?? '/usr/bin/chromium';
// The tiny detector and recognition models made by the build for tests.
export const TEST_MODELS = process.env.PW_TEST_MODELS ?? join(repoDir, 'build/test-models');
export const APP_URL = 'http://localhost:8766/';

// --- fake chat service -------------------------------------------------------

export interface FakeLlm {
  port: number;
  apiBase: string;
  delayMs: number;
  failing: boolean;
  requests: number;
  close(): Promise<void>;
}

// Answers each chat request with "FR:" before every line of the text that
// follows the prompt's blank line, or, for a batch of segments, each
// segment's text under its id; reports token counts; can be slowed down or
// made to fail.
export async function startFakeLlm(): Promise<FakeLlm> {
  const fake = { port: 0, apiBase: '', delayMs: 0, failing: false, requests: 0 } as FakeLlm;
  const server: Server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      fake.requests++;
      const answer = () => {
        if (fake.failing) {
          res.writeHead(500, { 'content-type': 'application/json' });
          res.end(JSON.stringify({ error: { message: 'fake service is down' } }));
          return;
        }
        let content: string;
        try {
          const parsed = JSON.parse(body) as { messages: Array<{ content: string }> };
          const prompt = parsed.messages[parsed.messages.length - 1].content;
          const batch = batchOf(prompt);
          if (batch) {
            content = JSON.stringify({
              translations: batch.segments.map((s) => ({ id: s.id, text: 'FR:' + s.text })),
            });
          } else {
            const cut = prompt.indexOf('\n\n');
            const text = cut >= 0 ? prompt.slice(cut + 2) : prompt;
            content = text
              .split('\n')
              .map((l) => 'FR:' + l)
              .join('\n');
          }
        } catch {
          content = 'FR:?';
        }
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(
          JSON.stringify({
            choices: [{ message: { role: 'assistant', content } }],
            usage: { prompt_tokens: 10, completion_tokens: 5 },
          }),
        );
      };
      if (fake.delayMs > 0) setTimeout(answer, fake.delayMs);
      else answer();
    });
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', () => ok()));
  const addr = server.address();
  fake.port = typeof addr === 'object' && addr ? addr.port : 0;
  fake.apiBase = `http://127.0.0.1:${fake.port}/v1`;
  fake.close = () =>
    new Promise<void>((ok) => {
      server.closeAllConnections?.();
      server.close(() => ok());
    });
  return fake;
}

// The segments of a batch request: the JSON object its user message ends with.
function batchOf(prompt: string): { segments: Array<{ id: number; text: string }> } | null {
  const at = prompt.indexOf('{');
  if (at < 0) return null;
  try {
    const request = JSON.parse(prompt.slice(at)) as { segments?: Array<{ id: number; text: string }> };
    return Array.isArray(request.segments) ? { segments: request.segments } : null;
  } catch {
    return null;
  }
}

// --- the back end ---------------------------------------------------------------

export interface World {
  base: string;
  files: string;
  fake: FakeLlm;
  server: ChildProcess | null;
  serverLog: string;
  start(): Promise<void>;
  stop(): Promise<void>;
  close(): Promise<void>;
  file(rel: string): string;
}

export type Fixtures = Record<string, string | Buffer>;

// Puts the tiny manga models where the server looks for them: the detector
// that reports text on the blocks of makeMangaPage, and the recognition model.
export function installMangaModels(
  base: string,
  parts: { detector?: boolean; ocr?: boolean } = { detector: true, ocr: true },
): void {
  if (!existsSync(join(TEST_MODELS, 'detector-rows.onnx')))
    throw new Error(
      `test models not found in ${TEST_MODELS}: build the pw_test_models and pw_detector_models targets first`,
    );
  if (parts.detector) {
    mkdirSync(join(base, 'models/detection'), { recursive: true });
    copyFileSync(join(TEST_MODELS, 'detector-rows.onnx'), join(base, 'models/detection/model-v8-1l.onnx'));
  }
  if (parts.ocr) cpSync(join(TEST_MODELS, 'ocr/ocr_model'), join(base, 'models/ocr_model'), { recursive: true });
}

// The translation memory starts switched off unless `memory` is set: the
// other suites count, slow down or fail engine requests for texts they send
// more than once. `env` adds to or overrides the server's environment.
export async function startWorld(
  fixtures: Fixtures,
  opts: { models?: { detector?: boolean; ocr?: boolean }; memory?: boolean; env?: Record<string, string> } = {},
): Promise<World> {
  if (!existsSync(EXECUTABLE)) throw new Error(`pagewright executable not found at ${EXECUTABLE}: build it first`);
  if (!existsSync(join(FRONTEND_OUT, 'app.js'))) throw new Error(`front end not built in ${FRONTEND_OUT}`);
  const base = mkdtempSync(join(tmpdir(), 'pw-browser-'));
  mkdirSync(join(base, 'build'));
  // The executable finds its libraries by an absolute run path; a hard link
  // (or a copy across file systems) keeps /proc/self/exe inside the base.
  try {
    linkSync(EXECUTABLE, join(base, 'build/pagewright'));
  } catch {
    copyFileSync(EXECUTABLE, join(base, 'build/pagewright'));
  }
  mkdirSync(join(base, 'frontend'));
  cpSync(FRONTEND_OUT, join(base, 'frontend/out'), { recursive: true });
  const fonts = join(repoDir, 'Inpainting/fonts');
  if (existsSync(fonts)) {
    mkdirSync(join(base, 'Inpainting'));
    symlinkSync(fonts, join(base, 'Inpainting/fonts'));
  }
  if (opts.models) installMangaModels(base, opts.models);
  mkdirSync(join(base, 'translators'));
  writeFileSync(join(base, 'translators/translation_memory.json'), JSON.stringify({ enabled: !!opts.memory }));
  const files = join(base, 'files');
  mkdirSync(files);
  for (const [rel, content] of Object.entries(fixtures)) {
    const p = join(files, rel);
    // A name ending in / is an empty folder.
    mkdirSync(rel.endsWith('/') ? p : dirname(p), { recursive: true });
    if (rel.endsWith('/')) continue;
    writeFileSync(p, content);
  }
  const fake = await startFakeLlm();
  const world: World = {
    base,
    files,
    fake,
    server: null,
    serverLog: join(base, 'server.log'),
    file: (rel) => join(files, rel),
    async start() {
      // Another server on the fixed ports would answer in place of ours.
      if (await answers(APP_URL)) throw new Error('port 8766 is already in use: stop the running Pagewright first');
      const fd = openSync(world.serverLog, 'a');
      const child = spawn(join(base, 'build/pagewright'), [], {
        cwd: base,
        stdio: ['ignore', fd, fd],
        env: {
          ...process.env,
          HOME: base,
          // No session bus: the key store uses its in-memory fallback and the
          // user's keyring is never touched.
          DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent',
          ...opts.env,
        },
      });
      closeSync(fd);
      world.server = child;
      await waitForHttp(child, world.serverLog);
    },
    async stop() {
      const child = world.server;
      world.server = null;
      if (!child || child.exitCode !== null) return;
      await new Promise<void>((ok) => {
        const t = setTimeout(() => child.kill('SIGKILL'), 5000);
        child.once('exit', () => {
          clearTimeout(t);
          ok();
        });
        child.kill('SIGTERM');
      });
    },
    async close() {
      await world.stop();
      await fake.close();
      if (!process.env.PW_KEEP_TMP) rmSync(base, { recursive: true, force: true });
    },
  };
  await world.start();
  return world;
}

async function answers(url: string): Promise<boolean> {
  try {
    const res = await fetch(url);
    await res.arrayBuffer();
    return true;
  } catch {
    return false;
  }
}

async function waitForHttp(child: ChildProcess, logPath: string): Promise<void> {
  const exited = () =>
    new Error(`pagewright exited with ${child.exitCode}:\n${readFileSync(logPath, 'utf8').slice(-3000)}`);
  const deadline = Date.now() + 20_000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw exited();
    if (await answers(APP_URL)) {
      // Both servers must have come up in our process: a port taken by
      // someone else makes it stop.
      await new Promise((r) => setTimeout(r, 100));
      if (child.exitCode !== null) throw exited();
      return;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('pagewright did not start listening on 8766 within 20 s');
}

// --- the browser ----------------------------------------------------------------

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

export interface Tab {
  context: BrowserContext;
  page: Page;
  problems: string[];
  allow: RegExp[];
  sockets: number; // WebSocket connections the page opened
  assertClean(): void;
}

// A fresh page that records console errors and page errors; a test fails on
// any that it did not expect.
export async function openApp(
  browser: Browser,
  opts: { colorScheme?: 'light' | 'dark'; width?: number; height?: number } = {},
): Promise<Tab> {
  const context = await browser.newContext({
    viewport: { width: opts.width ?? 1280, height: opts.height ?? 800 },
    colorScheme: opts.colorScheme ?? 'light',
    reducedMotion: 'reduce',
  });
  const page = await context.newPage();
  page.setDefaultTimeout(10_000);
  const tab: Tab = {
    context,
    page,
    problems: [],
    allow: [],
    sockets: 0,
    assertClean() {
      const bad = tab.problems.filter((p) => !tab.allow.some((r) => r.test(p)));
      if (bad.length) throw new Error(`page reported errors:\n${bad.join('\n')}`);
    },
  };
  page.on('console', (m: ConsoleMessage) => {
    if (m.type() === 'error' || (m.type() === 'warning' && m.text().includes('unknown message type')))
      tab.problems.push(`console ${m.type()}: ${m.text()} (${m.location().url})`);
  });
  page.on('pageerror', (e: Error) => tab.problems.push(`pageerror: ${e.message}`));
  page.on('websocket', () => tab.sockets++);
  await page.goto(APP_URL);
  await page.getByRole('status', { name: 'Connection: Connected' }).waitFor();
  return tab;
}

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
}

// Points the LLM service at the fake and makes it active, through the
// Engines panel as a user would. `mode` 'bubble' sends each text alone, for
// tests that pace or stop a job between its texts.
export async function useFakeEngine(page: Page, fake: FakeLlm, mode: 'page' | 'bubble' = 'page'): Promise<void> {
  await openSideTab(page, 'Engines');
  const context = page.getByRole('group', { name: 'Context', exact: true });
  await context.getByRole('radio', { name: mode === 'page' ? /^Whole page \/ chunk/ : /^Each text alone/ }).check();
  await page.getByLabel('Model', { exact: true }).fill('openai/fake-model');
  await page.getByLabel('API base (optional)', { exact: true }).fill(fake.apiBase);
  await page.getByLabel('API key', { exact: true }).fill('sk-test-not-a-secret');
  await page.getByRole('button', { name: 'Save & reload' }).click();
  await page.getByTestId('active-engine').filter({ hasText: 'litellm' }).waitFor();
}

export async function openSideTab(
  page: Page,
  name: 'Actions' | 'Translate text' | 'Engines' | 'Manga' | 'Glossary' | 'Settings',
): Promise<void> {
  const tab = page.getByRole('tab', { name, exact: true });
  if (!(await tab.isVisible())) await page.getByRole('button', { name: 'Tools' }).click();
  await tab.click();
}

export async function logText(page: Page): Promise<string> {
  const dockLog = page.getByRole('tab', { name: /^Log/ });
  await dockLog.click();
  const text = (await page.getByRole('list', { name: 'Protocol log' }).textContent()) ?? '';
  await page.getByRole('tab', { name: /^Jobs/ }).click();
  return text;
}

// Waits for a condition on the file system (the server writes outputs).
export async function waitForFile(path: string, present = true, timeoutMs = 10_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (existsSync(path) === present) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${path} ${present ? 'did not appear' : 'did not go away'} within ${timeoutMs} ms`);
}

// The Log panel must never show that the front end sent something the
// server did not understand.
export async function assertProtocolClean(page: Page): Promise<void> {
  const text = await logText(page);
  if (/Unknown message type|Invalid JSON/.test(text)) throw new Error(`protocol errors in the log:\n${text}`);
}

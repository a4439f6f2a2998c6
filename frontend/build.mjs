// Bundles the front end into out/ (app.js, app.css, index.html), or with
// --tests unit|browser|bench compiles that suite into build-tests/<suite>/
// (below --tests-out if given) for node --test.
import { build } from 'esbuild';
import { copyFile, mkdir, readdir, rm } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const outIndex = args.indexOf('--out');
const out = outIndex >= 0 ? args[outIndex + 1] : join(here, 'out');
const testsIndex = args.indexOf('--tests-out');
const testsOut = testsIndex >= 0 ? args[testsIndex + 1] : join(here, 'build-tests');

const testsAt = args.indexOf('--tests');
// With --tests only that suite is compiled: the bundle in out/ may be in use
// by a test run at the same time.
if (testsAt < 0) await bundleApp();

async function bundleApp() {
  await mkdir(out, { recursive: true });
  const result = await build({
    entryPoints: { app: join(here, 'src/main.tsx') },
    outdir: out,
    bundle: true,
    format: 'esm',
    target: ['chrome110', 'firefox115', 'safari16'],
    minify: true,
    sourcemap: false,
    jsx: 'automatic',
    jsxImportSource: 'preact',
    loader: { '.css': 'css' },
    metafile: true,
    logLevel: 'warning',
    legalComments: 'none',
  });
  await copyFile(join(here, 'static/index.html'), join(out, 'index.html'));
  for (const [file, info] of Object.entries(result.metafile.outputs)) {
    if (args.includes('--verbose')) console.log(`${file}: ${info.bytes} bytes`);
  }
}

if (testsAt >= 0) {
  // One output folder per suite, so suites built at the same time do not
  // remove each other's files.
  const suite = args[testsAt + 1];
  const dirs = { unit: ['tests/unit'], browser: ['tests/browser'], bench: ['bench'] }[suite];
  if (!dirs) throw new Error(`--tests takes unit, browser or bench, not ${suite}`);
  const dest = join(testsOut, suite);
  await rm(dest, { recursive: true, force: true });
  const entries = [];
  for (const dir of dirs) {
    for (const name of await readdir(join(here, dir))) {
      if (name.endsWith('.test.ts') || (suite === 'bench' && name.endsWith('.ts'))) entries.push(join(here, dir, name));
    }
  }
  await build({
    entryPoints: entries,
    outdir: dest,
    bundle: true,
    platform: 'node',
    format: 'esm',
    target: 'node20',
    packages: 'external',
    logLevel: 'warning',
  });
}

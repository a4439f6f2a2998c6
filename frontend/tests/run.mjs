// Compiles one test suite (unit or browser) with esbuild and runs it with
// node's test runner; the exit status is the runner's.
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = dirname(here);
const suite = process.argv[2];
if (suite !== 'unit' && suite !== 'browser') {
  console.error('usage: run.mjs unit|browser [node --test options]');
  process.exit(2);
}
const run = (args) => spawnSync(process.execPath, args, { cwd: root, stdio: 'inherit' }).status ?? 1;
// Run by hand (not from ctest, which names the bundle to use), the browser
// suite tests a fresh bundle.
if (suite === 'browser' && !process.env.PW_FRONTEND_OUT) {
  const built = run([join(root, 'build.mjs')]);
  if (built !== 0) process.exit(built);
}
let status = run([join(root, 'build.mjs'), '--tests', suite]);
if (status !== 0) process.exit(status);
const extra = process.argv.slice(3);
// Browser test files share the fixed ports, so they run one after another.
const opts = suite === 'browser' ? ['--test-concurrency=1', '--test-timeout=240000'] : [];
status = run(['--test', ...opts, ...extra, join(root, 'build-tests', suite)]);
process.exit(status);

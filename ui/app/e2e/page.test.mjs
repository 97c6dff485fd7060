// The built page in Chromium under the production policy, with a fake bridge installed before
// the page's scripts.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { openChromium, servePage } from './policyServer.mjs';

const resultsDir = fileURLToPath(new URL('../../test-results/', import.meta.url));
const distDir = join(resultsDir, 'dist');
const LOG_PATH = '/home/tester/.local/share/com.velmora.parlune/logs/velmora-parlune.log';

let server;
let origin;
let browser;
let browserContext;

before(async () => {
  server = await servePage(distDir);
  origin = server.origin;
  browser = await openChromium();
  browserContext = browser.context;
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// Runs in the page before its scripts, as the shell's document-start script does.
function installFakeBridge(logPath) {
  window.__calls = [];
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__violations.push({ directive: event.effectiveDirective, blocked: event.blockedURI });
  });
  window.__PARLUNE_BRIDGE__ = {
    invoke(command, args) {
      window.__calls.push({ command, args });
      if (command === 'diagnostics_log_path') return Promise.resolve(logPath);
      if (command === 'diagnostics_log_renderer') return Promise.resolve(null);
      return Promise.reject(`unknown command ${command}`);
    },
    registerCallback: () => 1,
    unregisterCallback: () => undefined,
  };
}

test('the page renders, calls the native side and keeps to the production policy', async () => {
  const page = await browserContext.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.addInitScript(installFakeBridge, LOG_PATH);

  const response = await page.goto(`${origin}/`);
  assert.match(response.headers()['content-security-policy'], /script-src 'self' 'sha256-/);
  await page.getByText(LOG_PATH).waitFor();
  assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'Velmora Parlune');

  const calls = await page.evaluate(() => window.__calls);
  assert.deepEqual(calls[0], {
    command: 'diagnostics_log_renderer',
    args: { event: { level: 'info', message: 'Renderer bootstrap began' } },
  });
  assert.ok(calls.some((call) => call.command === 'diagnostics_log_path'));
  assert.deepEqual(await page.evaluate(() => window.__violations), [], 'own assets all allowed');
  assert.equal(
    await page.evaluate(() => getComputedStyle(document.querySelector('h1')).color),
    'rgb(196, 181, 253)',
    'the stylesheet applied',
  );

  await page.evaluate(() => {
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.body.append(script);
  });
  await page.waitForFunction(() => window.__violations.length > 0);
  assert.equal(await page.evaluate(() => window.__inlineRan), undefined, 'inline script refused');
  assert.deepEqual(await page.evaluate(() => window.__violations), [
    { directive: 'script-src-elem', blocked: 'inline' },
  ]);

  await page.screenshot({ path: join(resultsDir, 'page.png') });
  assert.deepEqual(pageErrors, []);
  await page.close();
});

test('a path that names no asset serves the page', async () => {
  const page = await browserContext.newPage();
  await page.addInitScript(installFakeBridge, LOG_PATH);
  await page.goto(`${origin}/settings/audio`);
  await page.getByText(LOG_PATH).waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  await page.close();
});

// The built page in Chromium, served on 127.0.0.1 the way the shell serves it: the page as the
// fallback, the production policy with the script bundle's hash on the HTML, a fake bridge
// installed before the page's scripts.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

const resultsDir = fileURLToPath(new URL('../../test-results/', import.meta.url));
const distDir = join(resultsDir, 'dist');
const LOG_PATH = '/home/tester/.local/share/com.velmora.parlune/logs/velmora-parlune.log';

// The native side's production policy (context/app_context.cpp), before hash sources.
const PRODUCTION_POLICY = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self'",
  "img-src 'self' data:",
  "font-src 'self'",
  "connect-src 'self' ipc: ipc://localhost",
  "object-src 'none'",
  "base-uri 'self'",
  "frame-ancestors 'none'",
  "form-action 'none'",
];

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

let server;
let origin;
let browserContext;
let userDataDir;

async function scriptHashSource() {
  const scripts = (await readdir(join(distDir, 'assets'))).filter((name) => name.endsWith('.js'));
  assert.equal(scripts.length, 1, 'one script bundle');
  const bytes = await readFile(join(distDir, 'assets', scripts[0]));
  return `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;
}

before(async () => {
  const hashSource = await scriptHashSource();
  const policy = PRODUCTION_POLICY.map((directive) =>
    directive === "script-src 'self'" ? `${directive} ${hashSource}` : directive,
  ).join('; ');
  server = createServer(async (request, response) => {
    let path;
    try {
      path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    } catch {
      response.writeHead(400).end();
      return;
    }
    let file = join(distDir, path);
    let body = await readFile(file).catch(() => null);
    if (body === null || path === '/') {
      file = join(distDir, 'index.html');
      body = await readFile(file);
    }
    const headers = { 'Content-Type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' };
    if (file.endsWith('.html')) headers['Content-Security-Policy'] = policy;
    response.writeHead(200, headers).end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;

  userDataDir = await mkdtemp(join(tmpdir(), 'parlune-chromium-'));
  // A fresh profile folder for every run.
  browserContext = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    viewport: { width: 860, height: 680 },
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
});

after(async () => {
  await browserContext?.close();
  await new Promise((resolve) => server?.close(resolve));
  if (userDataDir) await rm(userDataDir, { recursive: true, force: true });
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

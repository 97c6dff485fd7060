// Serves a built page on 127.0.0.1 the way the shell serves it (the page as the fallback, the
// production policy with the script bundle's hash on the HTML) and opens Debian's Chromium on a
// fresh profile.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';

import { chromium } from 'playwright-core';

// The native side's production policy (context/app_context.cpp), before hash sources.
export const PRODUCTION_POLICY = [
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

async function scriptHashSource(distDir) {
  const scripts = (await readdir(join(distDir, 'assets'))).filter((name) => name.endsWith('.js'));
  assert.equal(scripts.length, 1, 'one script bundle');
  const bytes = await readFile(join(distDir, 'assets', scripts[0]));
  return `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;
}

/** Starts the server; resolves with its origin and a function that stops it. */
export async function servePage(distDir) {
  const hashSource = await scriptHashSource(distDir);
  const policy = PRODUCTION_POLICY.map((directive) =>
    directive === "script-src 'self'" ? `${directive} ${hashSource}` : directive,
  ).join('; ');
  const server = createServer(async (request, response) => {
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
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/**
 * Opens headless Chromium on a fresh profile folder (userDataDir, which also finds its processes);
 * close() also removes the folder.
 */
export async function openChromium() {
  const userDataDir = await mkdtemp(join(tmpdir(), 'parlune-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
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
  return {
    context,
    userDataDir,
    close: async () => {
      await context.close();
      await rm(userDataDir, { recursive: true, force: true });
    },
  };
}

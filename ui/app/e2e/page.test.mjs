// The built page in Chromium under the production policy, with a scripted bridge installed before
// the page's scripts: session restore, the sign-in card, browser sign-in, legal links, sign-out
// and the start-up fallback.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { openChromium, servePage } from './policyServer.mjs';
import { NOT_AUTHENTICATED, TERMS } from './workspaceFixture.mjs';

const resultsDir = fileURLToPath(new URL('../../test-results/', import.meta.url));
const distDir = join(resultsDir, 'dist');
const LOG_PATH = '/home/tester/.local/share/com.velmora.parlune/logs/velmora-parlune.log';

const PROFILE = { id: 7, name: 'Ada Lovelace', username: 'ada', email: 'ada@example.com' };
const METHODS = {
  email_password_allowed: true,
  allowed_oauth_providers: ['google', 'github', 'yandex'],
  oauth_client_ids: { github: 'gh-client', google: 'google-client', yandex: ' ' },
  country_known: true,
  allowed_email_domains: [],
};
const SNAPSHOT_AUTHORIZING = { phase: 'authorizing', profile: null, message: null };
const SIGNED_OUT_ANSWERS = {
  auth_me: { error: NOT_AUTHENTICATED },
  auth_methods: { result: METHODS },
  auth_legal_documents: { result: [TERMS] },
};

let server;
let browser;

before(async () => {
  server = await servePage(distDir);
  browser = await openChromium();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// Runs in the page before its scripts, as the shell's document-start script does. Commands are
// answered from window.__answers ({ result }, { error } or { hold: true } until __release);
// window.__emit delivers a native event to the page's listeners.
function installScriptedBridge({ answers, logPath, refuseNodes }) {
  window.__calls = [];
  window.__answers = answers;
  const callbacks = new Map();
  const listeners = new Map();
  const held = new Map();
  let nextCallback = 1;
  let nextListener = 1;
  document.addEventListener('securitypolicyviolation', (event) => {
    console.error(`policy violation: ${event.effectiveDirective} ${event.blockedURI}`);
  });
  window.__emit = (event, payload) => {
    for (const [id, listener] of listeners) {
      if (listener.event === event) callbacks.get(listener.handler)?.({ event, id, payload });
    }
  };
  window.__release = (command, answer) => {
    const call = held.get(command);
    held.delete(command);
    if ('error' in answer) call.reject(answer.error);
    else call.resolve(answer.result);
  };
  // A web engine that cannot insert nodes: the interface can never render.
  if (refuseNodes) {
    const refuse = () => {
      throw new Error('The web engine refused to insert a node.');
    };
    Node.prototype.appendChild = refuse;
    Node.prototype.insertBefore = refuse;
  }
  window.__PARLUNE_BRIDGE__ = {
    invoke(command, args) {
      window.__calls.push({ command, args: JSON.parse(JSON.stringify(args ?? {})) });
      if (command === 'plugin:event|listen') {
        const id = nextListener++;
        listeners.set(id, { event: args.event, handler: args.handler });
        return Promise.resolve(id);
      }
      if (command === 'plugin:event|unlisten') {
        listeners.delete(args.eventId);
        return Promise.resolve(null);
      }
      if (command === 'diagnostics_log_renderer') return Promise.resolve(null);
      if (command === 'diagnostics_log_path') return Promise.resolve(logPath);
      const answer = window.__answers[command];
      if (answer === undefined) return Promise.reject(`unscripted command ${command}`);
      if (answer.hold) return new Promise((resolve, reject) => held.set(command, { resolve, reject }));
      return 'error' in answer ? Promise.reject(answer.error) : Promise.resolve(answer.result);
    },
    registerCallback(callback) {
      const id = nextCallback++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };
}

/** Opens the page with a scripted bridge; `problems` collects page errors and console errors. */
async function openPage(answers, { refuseNodes = false, path = '/' } = {}) {
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  await page.addInitScript(installScriptedBridge, { answers, logPath: LOG_PATH, refuseNodes });
  const response = await page.goto(`${server.origin}${path}`);
  assert.match(response.headers()['content-security-policy'], /script-src 'self' 'sha256-/);
  return { page, problems };
}

const calls = (page) => page.evaluate(() => window.__calls);

async function commandCalls(page, ...names) {
  return (await calls(page)).filter((call) => names.includes(call.command));
}

async function setAnswer(page, command, answer) {
  await page.evaluate(([name, value]) => (window.__answers[name] = value), [command, answer]);
}

async function closeClean(page, problems) {
  await page.close();
  assert.deepEqual(problems, [], 'no policy violation, page error or console error');
}

// The signed-in workspace shows the account in its Settings tab.
async function showsAccount(page, name) {
  await page.getByTestId('session-toggle').waitFor();
  await page.getByRole('tab', { name: 'Settings' }).click();
  await page.getByTestId('workspace').locator('.account-section').getByText(name).waitFor();
}

test('a saved session is restored, shown, and signed out', async () => {
  const { page, problems } = await openPage({
    auth_me: { hold: true },
    auth_logout: { result: null },
    realtime_stop_all: { result: null },
  });
  await page.getByText('Restoring secure session…').waitFor();
  assert.equal(await page.getByText('PRIVATE BY DESIGN').isVisible(), true);
  const [first] = await calls(page);
  assert.deepEqual(first, {
    command: 'diagnostics_log_renderer',
    args: { event: { level: 'info', message: 'Renderer bootstrap began' } },
  });

  await page.evaluate((profile) => window.__release('auth_me', { result: profile }), PROFILE);
  const workspace = page.getByTestId('workspace');
  await showsAccount(page, 'Ada Lovelace');
  assert.equal(await page.locator('main.app-shell.is-authenticated').count(), 1);
  assert.equal(await page.getByText('PRIVATE BY DESIGN').count(), 0);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.vuiTheme), 'dark');
  await page.screenshot({ path: join(resultsDir, 'page-signed-in.png') });

  await setAnswer(page, 'auth_me', { error: NOT_AUTHENTICATED });
  await setAnswer(page, 'auth_methods', { result: METHODS });
  await setAnswer(page, 'auth_legal_documents', { result: [TERMS] });
  await workspace.getByRole('button', { name: 'Sign out' }).click();
  await page.getByRole('heading', { name: 'Sign in to Parlune' }).waitFor();
  assert.deepEqual(
    (await commandCalls(page, 'realtime_stop_all', 'auth_logout')).map((call) => call.command),
    // The workspace stops the sessions before the sign-out, and once more as it goes away.
    ['realtime_stop_all', 'auth_logout', 'realtime_stop_all'],
    'the sessions stop before the sign-out',
  );

  // The shipped policy refuses code the page did not bring.
  await page.evaluate(() => {
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.body.append(script);
  });
  assert.equal(await page.evaluate(() => window.__inlineRan), undefined);
  // Chromium reports the refusal in the console too; everything else must stay clean.
  const others = problems.filter((problem) => !/inline/.test(problem));
  assert.ok(problems.includes('console: policy violation: script-src-elem inline'), `${problems}`);
  await closeClean(page, others);
});

test('without a session the card shows, with no error, and offline it says so', async () => {
  const { page, problems } = await openPage(SIGNED_OUT_ANSWERS);
  const card = page.locator('.auth-card');
  await card.getByRole('heading', { name: 'Sign in to Parlune' }).waitFor();
  await card.getByTestId('auth-oauth-google').waitFor();
  assert.equal(await card.getByText('VELMORA ACCOUNT').isVisible(), true);
  assert.equal(await card.getByRole('alert').count(), 0, 'signed out is no error');
  assert.equal(await card.getByTestId('auth-oauth-github').count(), 1);
  assert.equal(await card.getByTestId('auth-oauth-yandex').count(), 0, 'blank client id');
  assert.equal(await card.getByRole('button', { name: 'Sign in', exact: true }).isEnabled(), true);
  const legal = await commandCalls(page, 'auth_legal_documents');
  assert.deepEqual(
    legal.map((call) => call.args),
    [{ language: 'en' }],
  );
  await page.screenshot({ path: join(resultsDir, 'page-sign-in.png') });
  await closeClean(page, problems);

  // A path that names no asset serves the page too.
  const offline = await openPage(
    {
      ...SIGNED_OUT_ANSWERS,
      auth_me: {
        error: {
          code: 'network_error',
          fields: [],
          message: 'Could not reach Velmora. Check your connection and try again.',
          status: 0,
        },
      },
    },
    { path: '/settings/audio' },
  );
  await offline.page
    .locator('.auth-card [role="alert"]')
    .getByText('Could not connect. Check your connection and try again.')
    .waitFor();
  await closeClean(offline.page, offline.problems);
});

test('browser sign-in: pending, cancel, retry, and the result from the native side', async () => {
  const { page, problems } = await openPage({
    ...SIGNED_OUT_ANSWERS,
    auth_begin_oauth: { result: SNAPSHOT_AUTHORIZING },
    auth_cancel_oauth: { result: { phase: 'signedOut', profile: null, message: null } },
  });
  const card = page.locator('.auth-card');
  const pending = card.getByText('Continue on the secure Velmora page');
  const submit = card.getByRole('button', { name: 'Sign in', exact: true });

  await card.getByTestId('auth-oauth-google').click();
  await card.getByText('Complete google sign-in in your browser.', { exact: false }).waitFor();
  assert.equal(await submit.isDisabled(), true, 'the form waits while the browser signs in');
  await card.getByRole('button', { name: 'Cancel' }).click();
  await pending.waitFor({ state: 'detached' });
  assert.equal(await submit.isEnabled(), true);

  await card.getByTestId('auth-oauth-github').click();
  await pending.waitFor();
  await card.getByRole('button', { name: 'Retry' }).click();
  await page.waitForFunction(() => window.__calls.filter((call) => call.command === 'auth_begin_oauth').length === 3);
  assert.deepEqual(
    (await commandCalls(page, 'auth_begin_oauth', 'auth_cancel_oauth')).map((call) => [call.command, call.args]),
    [
      ['auth_begin_oauth', { provider: 'google' }],
      ['auth_cancel_oauth', {}],
      ['auth_begin_oauth', { provider: 'github' }],
      ['auth_cancel_oauth', {}],
      ['auth_begin_oauth', { provider: 'github' }],
    ],
  );
  await pending.waitFor();

  // A retry whose new start fails ends the attempt with the failure's text.
  await setAnswer(page, 'auth_begin_oauth', {
    error: {
      code: 'oauth_provider_unavailable',
      fields: [],
      message: 'Provider down.',
      status: 503,
    },
  });
  await card.getByRole('button', { name: 'Retry' }).click();
  await card.getByText('The sign-in provider is temporarily unavailable. Try again in a few minutes.').waitFor();
  await pending.waitFor({ state: 'detached' });

  // An attempt still under way natively keeps its alert, to be cancelled or retried.
  await setAnswer(page, 'auth_begin_oauth', {
    error: {
      code: 'oauth_authorization_in_progress',
      fields: [],
      message: 'A sign-in is already under way.',
      status: 409,
    },
  });
  await card.getByTestId('auth-oauth-google').click();
  await pending.waitFor();
  const generic = card.getByRole('alert').getByText('Something went wrong. Please try again.');
  await generic.waitFor();

  // The native side reports an outcome: a failed completion ends the attempt with the generic
  // text, not the native message; "authorizing" changes nothing.
  await setAnswer(page, 'auth_begin_oauth', { result: SNAPSHOT_AUTHORIZING });
  await card.getByRole('button', { name: 'Cancel' }).click();
  await generic.waitFor({ state: 'detached' });
  await card.getByTestId('auth-oauth-github').click();
  await pending.waitFor();
  await page.evaluate((snapshot) => window.__emit('auth:changed', snapshot), SNAPSHOT_AUTHORIZING);
  assert.equal(await pending.isVisible(), true, 'authorizing changes nothing');
  await page.evaluate(() =>
    window.__emit('auth:changed', { phase: 'error', profile: null, message: 'OAuth state is invalid.' }),
  );
  await generic.waitFor();
  await pending.waitFor({ state: 'detached' });
  assert.equal(await card.getByText('OAuth state is invalid.').count(), 0);

  await card.getByTestId('auth-oauth-google').click();
  await pending.waitFor();
  await page.evaluate(
    (profile) => window.__emit('auth:changed', { phase: 'authenticated', profile, message: null }),
    PROFILE,
  );
  await showsAccount(page, 'Ada Lovelace');
  await closeClean(page, problems);
});

test('legal-document links open through the native side; consent goes with the sign-in', async () => {
  const { page, problems } = await openPage({
    ...SIGNED_OUT_ANSWERS,
    auth_open_legal_document: { result: null },
    auth_login: { result: PROFILE },
  });
  // Records whether a click's default action was taken from the page, and keeps every link
  // from leaving the page whatever the outcome.
  await page.evaluate(() => {
    window.__clicks = [];
    window.addEventListener('click', (event) => {
      const link = event.target instanceof Element ? event.target.closest('a') : null;
      if (link === null) return;
      window.__clicks.push({ href: link.href, intercepted: event.defaultPrevented });
      event.preventDefault();
    });
  });
  const popups = [];
  page.on('popup', (popup) => popups.push(popup.url()));
  const card = page.locator('.auth-card');
  await card.getByTestId('auth-oauth-google').waitFor();
  await card.getByLabel('Email or username').fill('ada');
  await card.getByLabel('Password', { exact: true }).fill('correct horse');
  await card.getByRole('button', { name: 'Sign in', exact: true }).click();

  const dialog = page.getByRole('dialog');
  await dialog.getByText('Review and accept the legal documents').waitFor();
  await dialog.getByRole('link', { name: 'Terms of Service' }).click();
  await page.waitForFunction(() => window.__clicks.length === 1);

  // Links elsewhere, or to the legal page with a query, are not the page's to open.
  await page.evaluate(() => {
    for (const href of [
      'https://account.velmora.com/legal/terms?lang=en',
      'https://account.velmora.com/legal/terms#top',
      'https://elsewhere.example/legal/terms',
    ]) {
      const link = Object.assign(document.createElement('a'), { href, target: '_blank' });
      link.textContent = href;
      document.body.append(link);
      link.click();
      link.remove();
    }
  });
  assert.deepEqual(await page.evaluate(() => window.__clicks), [
    { href: 'https://account.velmora.com/legal/terms', intercepted: true },
    { href: 'https://account.velmora.com/legal/terms?lang=en', intercepted: false },
    { href: 'https://account.velmora.com/legal/terms#top', intercepted: false },
    { href: 'https://elsewhere.example/legal/terms', intercepted: false },
  ]);
  assert.deepEqual(await commandCalls(page, 'auth_open_legal_document'), [
    { command: 'auth_open_legal_document', args: { url: 'https://account.velmora.com/legal/terms' } },
  ]);
  assert.deepEqual(popups, [], 'no window opened');

  await dialog.getByRole('checkbox', { name: 'I accept Terms of Service' }).check({ force: true });
  await dialog.getByRole('button', { name: 'Accept and continue' }).click();
  await showsAccount(page, 'Ada Lovelace');
  assert.deepEqual(await commandCalls(page, 'auth_login'), [
    {
      command: 'auth_login',
      args: {
        request: {
          username: 'ada',
          password: 'correct horse',
          acceptedLegalDocuments: [{ documentSlug: 'terms', version: '3', language: 'en' }],
        },
      },
    },
  ]);
  await closeClean(page, problems);
});

test('a start-up failure shows the fallback screen with the log path', async () => {
  const { page, problems } = await openPage(SIGNED_OUT_ANSWERS, { refuseNodes: true });
  const fallback = page.locator('#root > section.fatal-bootstrap[role="alert"]');
  await fallback.getByText(LOG_PATH).waitFor();
  assert.equal(await fallback.getByRole('heading', { level: 1 }).textContent(), 'Velmora Parlune could not start');
  assert.equal(await fallback.getByText('The web engine refused to insert a node.').count(), 1);
  const reports = (await commandCalls(page, 'diagnostics_log_renderer')).map((c) => c.args.event);
  assert.ok(
    reports.some((event) => event.level === 'error' && /refused to insert a node/.test(event.message)),
    'the failure reached the native log',
  );
  await page.screenshot({ path: join(resultsDir, 'page-fallback.png') });
  assert.ok(problems.length > 0, 'the failure is visible in the console too');
  await page.close();
});

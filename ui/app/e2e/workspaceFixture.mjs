// The signed-in workspace opened in Chromium against the scripted native side: the device lists,
// the answers of a signed-in user with a configured key, and a page opened at a window size and
// in an interface language, recording its page and console errors.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, afterEach, before } from 'node:test';
import { fileURLToPath } from 'node:url';

import { openChromium, servePage } from './policyServer.mjs';
import { installRenderCounter } from './renderCounter.mjs';
import { installScriptedBridge } from './scriptedBridge.mjs';

export const resultsDir = fileURLToPath(new URL('../../test-results/', import.meta.url));

export const SETTINGS_KEY = 'velmora-parlune:workspace-settings:v3';
export const LOCALE_KEY = 'velmora-parlune:locale';

// The answers of a signed-out user: no session, and the one legal document a sign-in asks for.
export const NOT_AUTHENTICATED = {
  code: 'not_authenticated',
  fields: [],
  message: 'You are not signed in.',
  status: 401,
};
export const TERMS = {
  documentSlug: 'terms',
  title: 'Terms of Service',
  version: '3',
  language: 'en',
  requiredForRegistration: true,
};

export const device = (id, name, isDefault, extra = {}) => ({
  id,
  name,
  isDefault,
  channels: 2,
  sampleRate: 48000,
  monitoredOutputId: null,
  excludesCurrentProcessAudio: false,
  ...extra,
});

export const DEVICES = {
  inputs: [device('wasapi:mic', 'Desk microphone', true), device('wasapi:usb', 'USB headset', false)],
  outputs: [device('wasapi:spk', 'Speakers', true), device('wasapi:phones', 'Headphones', false)],
  systemSources: [device('windows-process-loopback', 'All system audio', true, { excludesCurrentProcessAudio: true })],
};

export const baseScript = () => ({
  auth_me: { id: 7, username: 'ada', email: 'ada@example.com', first_name: 'Ada' },
  auth_methods: {
    email_password_allowed: true,
    allowed_oauth_providers: [],
    oauth_client_ids: {},
    country_known: true,
    allowed_email_domains: [],
  },
  diagnostics_log_renderer: null,
  diagnostics_log_path: '/tmp/velmora-parlune.log',
  audio_list_devices: DEVICES,
  openai_key_status: { configured: true },
  openai_key_save: { configured: true },
  openai_key_delete: { configured: false },
  realtime_start: null,
  realtime_stop_all: null,
  realtime_set_playback_enabled: null,
  realtime_set_playback_volume: null,
  install_app_update: 'hold',
});

/**
 * Opens the page in a new tab with the scripted answers merged over the base ones; waits for the
 * workspace (or, with signedIn false, only for the page's first render). With countRenders, the
 * page counts its components' renders (renderCounter.mjs). Resolves with the page and the list
 * its errors are collected in.
 */
export async function openScriptedPage(browser, origin, options = {}) {
  const {
    script = {},
    storedSettings = null,
    viewport = { width: 860, height: 680 },
    locale = null,
    signedIn = true,
    countRenders = false,
  } = options;
  const problems = [];
  const page = await browser.context.newPage();
  page.setDefaultTimeout(15_000);
  await page.setViewportSize(viewport);
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  await page.addInitScript(installScriptedBridge, { ...baseScript(), ...script });
  if (countRenders) await page.addInitScript(installRenderCounter);
  await page.addInitScript(
    ([settingsKey, settings, localeKey, language]) => {
      localStorage.clear();
      if (settings !== null) localStorage.setItem(settingsKey, settings);
      if (language !== null) localStorage.setItem(localeKey, language);
    },
    [SETTINGS_KEY, storedSettings === null ? null : JSON.stringify(storedSettings), LOCALE_KEY, locale],
  );
  await page.goto(`${origin}/`);
  if (signedIn) {
    await page.getByTestId('session-toggle').waitFor();
    await page.waitForFunction(() =>
      window.__calls.some((call) => call.command === 'plugin:event|listen' && call.args.event === 'realtime:event'),
    );
  }
  return { page, problems };
}

/**
 * Registers the hooks of a test file: the built page served and Chromium opened before its tests,
 * both closed after them, and after each test the page closed and checked for policy violations
 * and page or console errors. open() opens the next page (options as for openScriptedPage).
 */
export function useScriptedPages() {
  let server;
  let browser;
  let current = null;
  before(async () => {
    server = await servePage(join(resultsDir, 'dist'));
    browser = await openChromium();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  afterEach(async () => {
    const { page, problems } = current;
    const violations = await page.evaluate(() => window.__violations);
    await page.close();
    assert.deepEqual([...violations, ...problems], [], 'no policy violation, page error or console error');
  });
  return {
    async open(options) {
      current = await openScriptedPage(browser, server.origin, options);
      return current.page;
    },
  };
}

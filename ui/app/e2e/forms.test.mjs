// The sign-in forms gallery in Chromium under the production policy: each form in its states,
// the consent dialog, provider buttons that never leave the page, and the switch to Arabic.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { openChromium, servePage } from './policyServer.mjs';

const resultsDir = fileURLToPath(new URL('../../test-results/', import.meta.url));

let server;
let browser;
let page;
const problems = [];

before(async () => {
  server = await servePage(join(resultsDir, 'gallery'));
  browser = await openChromium();
  page = await browser.context.newPage();
  page.setDefaultTimeout(15_000);
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error(`policy violation: ${event.effectiveDirective} ${event.blockedURI}`);
    });
  });
  await page.goto(`${server.origin}/`);
  await signInButton(page.getByTestId('login-default')).waitFor();
});

after(async () => {
  await browser?.close();
  await server?.close();
  assert.deepEqual(problems, [], 'no policy violation, page error or console error');
});

const section = (id) => page.getByTestId(id);
const signInButton = (form) => form.getByRole('button', { name: 'Sign in', exact: true });
// The native checkbox is visually hidden; a person clicks the kit's box, its label.
const toggle = (checkbox) => checkbox.locator('xpath=..').click();
const gallery = () => page.evaluate(() => window.__gallery);

async function signIn(form, username, password) {
  await form.getByLabel('Email or username').fill(username);
  await form.getByLabel('Password', { exact: true }).fill(password);
  await signInButton(form).click();
}

test('the forms render their states in English', async () => {
  const passwordOff = section('login-password-off');
  assert.equal(await signInButton(passwordOff).isDisabled(), true);
  assert.equal(await passwordOff.getByRole('link', { name: 'Forgot password?' }).count(), 1);
  assert.equal(await passwordOff.getByRole('link', { name: 'Create account' }).count(), 1);

  const disabled = section('login-disabled');
  assert.equal(await disabled.getByLabel('Email or username').isDisabled(), true);
  assert.equal(await signInButton(disabled).isDisabled(), true);

  // Yandex has a blank client identifier: no button for it anywhere.
  const defaultForm = section('login-default');
  const providerButtons = defaultForm.getByRole('button', { name: /^Sign in with/ });
  assert.deepEqual(await providerButtons.allTextContents(), ['Sign in with Google', 'Sign in with GitHub']);
  await page.screenshot({ path: join(resultsDir, 'forms-en.png'), fullPage: true });
});

test('a first sign-in asks for consent; cancelling sends nothing', async () => {
  const form = section('login-default');
  await signIn(form, 'wrong', 'secret');
  const dialog = page.getByRole('dialog', { name: 'Review and accept the legal documents' });
  await dialog.waitFor();
  const confirm = dialog.getByRole('button', { name: 'Accept and continue' });
  assert.equal(await confirm.isDisabled(), true);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual((await gallery()).logins, []);
  assert.equal(await page.evaluate(() => localStorage.getItem('gallery:legal-consent')), null);
});

test('accepting sends the accepted documents and shows the service error', async () => {
  const form = section('login-default');
  await signInButton(form).click();
  const dialog = page.getByRole('dialog', { name: 'Review and accept the legal documents' });
  const news = dialog.getByRole('checkbox', { name: 'I accept Product news' });
  await toggle(dialog.getByRole('checkbox', { name: 'I accept Terms of Use' }));
  assert.equal(await news.isChecked(), true, 'the first document checks all');
  await toggle(news);
  assert.equal(await news.isChecked(), false);
  await page.screenshot({ path: join(resultsDir, 'forms-consent-en.png') });
  await dialog.getByRole('button', { name: 'Accept and continue' }).click();

  await form.getByText('Invalid email, username or password.').waitFor();
  assert.deepEqual((await gallery()).logins, [
    {
      username: 'wrong',
      password: 'secret',
      payload: { accepted_legal_documents: ['terms@3', 'privacy@7'] },
    },
  ]);
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('gallery:legal-consent')));
  assert.deepEqual(stored, {
    schemaVersion: 1,
    acceptedDocuments: [
      { id: 'terms', version: '3' },
      { id: 'privacy', version: '7' },
    ],
  });
});

test('a pending sign-in shows its progress text, then the form is usable again', async () => {
  const form = section('login-default');
  await signIn(form, 'slow', 'secret');
  const pending = form.getByRole('button', { name: 'Signing in...' });
  await pending.waitFor();
  assert.equal(await pending.isDisabled(), true);
  assert.equal(await form.getByText('Invalid email, username or password.').count(), 0);
  await page.evaluate(() => window.__gallery.release());
  await signInButton(form).waitFor();
  assert.equal((await gallery()).logins.at(-1).username, 'slow');
});

test('provider buttons start through the handler and never leave the page', async () => {
  const address = page.url();
  await section('login-password-off').getByRole('button', { name: 'Sign in with GitHub' }).click();
  const refusing = section('oauth-refusing').getByRole('button', { name: 'Sign in with Google' });
  assert.equal(await refusing.isDisabled(), true);
  await refusing.click({ force: true });
  assert.deepEqual((await gallery()).starts, [{ provider: 'github', clientId: 'github-client', next: '/overview' }]);
  assert.equal(page.url(), address);
});

test('Arabic turns the page right to left and stays after a reload', async () => {
  await page.getByRole('button', { name: 'Choose interface language' }).click();
  await page.getByRole('menuitem', { name: 'العربية' }).click();
  await page.waitForFunction(() => document.documentElement.dir === 'rtl');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'ar');

  // The label's text starts at the right edge of its field, as the field's text does.
  const form = section('login-default');
  const edges = await form.getByLabel('البريد الإلكتروني أو اسم المستخدم').evaluate((input) => {
    const range = document.createRange();
    range.selectNodeContents(input.labels[0]);
    const text = range.getBoundingClientRect();
    const field = input.getBoundingClientRect();
    return {
      textLeft: text.left,
      textRight: text.right,
      fieldLeft: field.left,
      fieldRight: field.right,
    };
  });
  const where = JSON.stringify(edges);
  assert.ok(edges.fieldRight - edges.textRight < 24, `label at the right: ${where}`);
  assert.ok(edges.textLeft - edges.fieldLeft > 48, `label away from the left: ${where}`);
  await page.screenshot({ path: join(resultsDir, 'forms-ar.png'), fullPage: true });

  await page.reload();
  await form.getByRole('button', { name: 'تسجيل الدخول', exact: true }).waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
  assert.equal(await page.evaluate(() => localStorage.getItem('velmora-parlune:locale')), 'ar');
});

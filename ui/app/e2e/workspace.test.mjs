// The signed-in workspace in Chromium under the production policy, against a scripted native
// side: starting and stopping, a failed start, the volume popover, the key, a vanished device
// and an offered update.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';

import { resultsDir, useScriptedPages } from './workspaceFixture.mjs';

const pages = useScriptedPages();
let page;

async function openWorkspace(script = {}, storedSettings = null, viewport = { width: 860, height: 680 }) {
  page = await pages.open({ script, storedSettings, viewport });
}

const calls = (command) =>
  page.evaluate((name) => window.__calls.filter((call) => call.command === name).map((call) => call.args), command);
const emit = (event, payload) => page.evaluate(([name, value]) => window.__emit(name, value), [event, payload]);
const realtime = (payload) => emit('realtime:event', payload);
const panel = (channel) => page.getByTestId(`channel-${channel}`);

test('a session starts, shows its transcript and stops', async () => {
  await openWorkspace();
  await page.screenshot({ path: join(resultsDir, 'workspace-860x680.png') });
  const toggle = page.getByTestId('session-toggle');
  assert.equal(await toggle.textContent(), 'Start session');
  await toggle.click();
  assert.deepEqual(await calls('realtime_start'), [
    {
      request: {
        channel: 'microphone',
        mode: 'translate',
        playbackEnabled: true,
        playbackVolumeDb: 0,
        inputDeviceId: 'wasapi:mic',
        outputDeviceId: 'wasapi:spk',
        targetLanguage: 'en',
      },
    },
  ]);
  await realtime({ channel: 'microphone', kind: 'status', status: 'listening' });
  await panel('microphone').getByText('Live', { exact: true }).waitFor();
  await realtime({ channel: 'microphone', kind: 'input_transcript_delta', segmentId: 's1', delta: 'Guten ' });
  await realtime({ channel: 'microphone', kind: 'input_transcript_completed', segmentId: 's1', text: 'Guten Tag.' });
  await realtime({
    channel: 'microphone',
    kind: 'output_transcript_completed',
    segmentId: 's1',
    text: 'Good afternoon.',
  });
  await page.locator('.transcript-row .transcript-translation').getByText('Good afternoon.').waitFor();
  assert.equal(await page.locator('.transcript-row .transcript-original').textContent(), 'Guten Tag.');
  assert.equal(await toggle.textContent(), 'Stop session');
  await page.screenshot({ path: join(resultsDir, 'workspace-live.png') });

  await toggle.click();
  await page.getByRole('button', { name: 'Start session' }).waitFor();
  assert.equal((await calls('realtime_stop_all')).length, 1);
  assert.equal(await panel('microphone').locator('.channel-status').count(), 0);
});

test('one failing start stops both channels and marks both panels', async () => {
  await openWorkspace(
    {
      realtime_start: { byChannel: { microphone: { value: null }, system: { reject: 'System audio capture failed' } } },
    },
    { system: { enabled: true } },
  );
  await page.getByTestId('session-toggle').click();
  await page.locator('.live-alert').getByText('Something went wrong. Please try again.').waitFor();
  assert.equal((await calls('realtime_start')).length, 2);
  assert.equal((await calls('realtime_stop_all')).length, 1);
  for (const channel of ['microphone', 'system']) {
    assert.equal(await panel(channel).getByRole('alert').textContent(), 'Realtime audio failed.');
  }
});

test('the volume popover opens on hover and sends the newest volume while running', async () => {
  await openWorkspace();
  await page.getByTestId('session-toggle').click();
  await realtime({ channel: 'microphone', kind: 'status', status: 'listening' });
  await page.getByTestId('microphone-playback').hover();
  const slider = page.locator('#microphone-playback-volume');
  await slider.waitFor();
  assert.equal(await page.locator('.playback-volume-value').textContent(), '0 dB');
  await slider.fill('-10');
  await page.locator('.playback-volume-value').getByText('-10 dB').waitFor();
  await page.waitForFunction(() => window.__calls.some((call) => call.command === 'realtime_set_playback_volume'));
  assert.deepEqual(await calls('realtime_set_playback_volume'), [{ channel: 'microphone', volumeDb: -10 }]);
  await page.mouse.move(5, 5);
  await slider.waitFor({ state: 'hidden' });
});

test('the key is saved and removed from the settings', async () => {
  await openWorkspace({ openai_key_status: { configured: false } });
  await page.getByText('OpenAI key required').waitFor();
  await page.getByRole('tab', { name: 'Settings' }).click();
  const field = page.getByLabel('OpenAI API key', { exact: true });
  await field.fill('  sk-test 1 ');
  await page.getByRole('button', { name: 'Save key' }).click();
  await page.getByText('An API key cannot contain whitespace.').waitFor();
  assert.deepEqual(await calls('openai_key_save'), []);
  await field.fill('  sk-test-123  ');
  await page.getByRole('button', { name: 'Save key' }).click();
  await page.getByText('Configured', { exact: true }).waitFor();
  assert.deepEqual(await calls('openai_key_save'), [{ apiKey: 'sk-test-123' }]);
  assert.equal(await page.getByLabel('Replace saved OpenAI API key').inputValue(), '');
  await page.getByRole('button', { name: 'Remove key' }).click();
  await page.getByText('Not configured', { exact: true }).waitFor();
  assert.equal((await calls('openai_key_delete')).length, 1);
});

test('a vanished input blocks the start and reads as unavailable in the settings', async () => {
  await openWorkspace({}, { microphone: { inputDeviceId: 'wasapi:gone' } }, { width: 640, height: 560 });
  await page.getByText('The selected audio source is no longer available.').waitFor();
  assert.equal(await page.getByTestId('session-toggle').isDisabled(), true);
  await page.screenshot({ path: join(resultsDir, 'workspace-640x560.png') });
  await page.getByRole('tab', { name: 'Settings' }).click();
  await page.locator('.routing-group').first().getByText('Unavailable device').waitFor();
});

test('an offered update shows its progress and recovers from a failed install', async () => {
  await openWorkspace();
  await emit('update:available', { available: true, currentVersion: '0.1.4', version: '0.2.0', notes: null });
  const card = page.locator('.update-card');
  await card.getByText('Update 0.2.0 is ready').waitFor();
  await card.getByRole('button', { name: 'Install' }).click();
  await card.getByText('Downloading… 0%').waitFor();
  await emit('update:progress', { downloadedBytes: 40, totalBytes: 100, percent: 40 });
  await card.getByText('Downloading… 40%').waitFor();
  await page.evaluate(() => window.__release('install_app_update', { reject: 'The update could not be verified.' }));
  await card.getByText('Something went wrong. Please try again.').waitFor();
  assert.equal(await card.getByRole('button', { name: 'Install' }).isDisabled(), false);
});

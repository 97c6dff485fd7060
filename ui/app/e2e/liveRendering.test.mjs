// The live view under a running session's stream of events in Chromium: what a level event and
// a transcript delta render again.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { useScriptedPages } from './workspaceFixture.mjs';

const pages = useScriptedPages();

const utterance = (index) => {
  const channel = index % 2 ? 'system' : 'microphone';
  const segmentId = `u${index}`;
  return [
    { channel, kind: 'input_transcript_completed', segmentId, text: `Utterance ${index}.` },
    { channel, kind: 'output_transcript_completed', segmentId, text: `Äußerung ${index}.` },
  ];
};

/** The workspace with both channels listening and `rows` utterances in the transcript. */
async function openSession(rows, options = {}) {
  const page = await pages.open({ storedSettings: { system: { enabled: true } }, ...options });
  await page.getByTestId('session-toggle').click();
  const events = ['microphone', 'system'].map((channel) => ({ channel, kind: 'status', status: 'listening' }));
  for (let index = 0; index < rows; index += 1) events.push(...utterance(index));
  await page.evaluate((list) => list.forEach((event) => window.__emit('realtime:event', event)), events);
  await page.waitForFunction((count) => document.querySelectorAll('.transcript-row').length === count, rows);
  return page;
}

test('level events render only their level bar again, a delta only its row', async () => {
  const page = await openSession(6, { countRenders: true });
  const renders = async (selector) => page.evaluate((css) => window.__renders.of(css), selector);
  const most = async (selector) => Math.max(...(await renders(selector)));
  await page.evaluate(async () => {
    window.__renders.reset();
    for (let step = 1; step <= 20; step += 1) {
      window.__emit('realtime:event', { channel: 'microphone', kind: 'level', level: step / 20 });
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
  });
  await page.getByRole('img', { name: 'Input level 100%' }).waitFor();
  assert.ok((await most('.transcript-row')) <= 1, 'transcript rows');
  assert.ok((await most('.transcript-toolbar')) <= 1, 'the transcript toolbar');
  assert.ok((await most('[data-testid="channel-system"]')) <= 1, "the other channel's panel");
  assert.ok((await most('[data-testid="channel-microphone"] .audio-level')) >= 1, 'the level bar rendered');

  await page.evaluate(() => {
    window.__renders.reset();
    window.__emit('realtime:event', {
      channel: 'microphone',
      kind: 'input_transcript_delta',
      segmentId: 'u2',
      delta: ' More.',
    });
  });
  await page.locator('.transcript-row').nth(2).getByText('Utterance 2. More.').waitFor();
  assert.deepEqual(await renders('.transcript-row'), [0, 0, 1, 0, 0, 0], 'only the changed row');
  assert.equal(await most('.transcript-toolbar'), 0, 'the toolbar, whose count stayed');
  assert.equal(await most('.channel-panel'), 0, 'the channel panels');
});

test('a transcript that grows by two thousand rows at once glides to its end', async () => {
  const page = await pages.open({
    storedSettings: { system: { enabled: true } },
    viewport: { width: 500, height: 560 },
  });
  await page.getByTestId('session-toggle').click();
  // Rows of several lines: rows out of view are drawn for the first time as the glide passes
  // them, taller than they were taken for, so the content grows under the glide. Counted in
  // frames, as a glide that starts again at every frame, or that takes its own step back for the
  // reader scrolling up, runs for ever.
  const text = 'and then the speaker went on to say a little more about it '.repeat(4);
  const frames = await page.evaluate(async (words) => {
    for (let index = 0; index < 2000; index += 1)
      window.__emit('realtime:event', {
        channel: index % 2 ? 'system' : 'microphone',
        kind: 'input_transcript_completed',
        segmentId: `u${index}`,
        text: `Utterance ${index}, ${words}`,
      });
    const viewport = document.querySelector('.transcript-scroll .vui-scroll-area-viewport');
    const atEnd = () => viewport.scrollTop + viewport.clientHeight >= viewport.scrollHeight - 2;
    let count = 0;
    while (count < 1500 && !(document.querySelectorAll('.transcript-row').length === 2000 && atEnd())) {
      await new Promise((resolve) => requestAnimationFrame(resolve));
      count += 1;
    }
    return count;
  }, text);
  assert.ok(frames < 1500, `at the end after ${frames} frames`);
  assert.ok(
    await page.locator('.transcript-row').last().getByText('Utterance 1999,').isVisible(),
    'the last row in view',
  );
});

test('at two thousand rows a delta is drawn within two frames, and rows out of view stay unrendered', async () => {
  const page = await openSession(2000);
  const { frames, rendered, rows } = await page.evaluate(async () => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const viewport = document.querySelector('.transcript-scroll .vui-scroll-area-viewport');
    const atEnd = () => viewport.scrollTop + viewport.clientHeight >= viewport.scrollHeight - 2;
    for (let count = 0; count < 1500 && !atEnd(); count += 1) await frame();
    const lastRowSays = (text) => {
      const rows = document.querySelectorAll('.transcript-row');
      return rows[rows.length - 1].textContent.includes(text);
    };
    const delta = (text) =>
      window.__emit('realtime:event', {
        channel: 'microphone',
        kind: 'input_transcript_delta',
        segmentId: 'd',
        delta: text,
      });
    delta('First words');
    for (let count = 0; count < 60 && !lastRowSays('First words'); count += 1) await frame();
    await frame();
    delta(' and more');
    let count = 0;
    while (count < 60 && !lastRowSays('First words and more')) {
      await frame();
      count += 1;
    }
    // A row the engine skips as part of a block out of view is not visible in this sense.
    const shown = [...document.querySelectorAll('.transcript-row')].filter((row) =>
      row.checkVisibility({ contentVisibilityAuto: true }),
    );
    return { frames: count, rendered: shown.length, rows: document.querySelectorAll('.transcript-row').length };
  });
  assert.ok(frames <= 2, `the delta drawn after ${frames} frames`);
  assert.ok(rendered > 0 && rendered <= 150, `${rendered} of ${rows} rows rendered, not only the blocks in view`);
});

test('the block that new rows and words arrive in is drawn even while the reader is away from it', async () => {
  // In the web view a pulsing "live" word in a block that may be skipped costs the engine far
  // more than in a block that is always drawn (the live-view bench's session mode).
  const page = await openSession(120);
  const drawn = await page.evaluate(async () => {
    const viewport = document.querySelector('.transcript-scroll .vui-scroll-area-viewport');
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    viewport.scrollTo({ top: 0, behavior: 'instant' });
    for (let count = 0; count < 3; count += 1) await frame();
    const blocks = [...document.querySelectorAll('.transcript-block')];
    const shown = (block) => block.firstElementChild.checkVisibility({ contentVisibilityAuto: true });
    return { first: shown(blocks[0]), middle: shown(blocks[1]), last: shown(blocks[blocks.length - 1]) };
  });
  assert.deepEqual(drawn, { first: true, middle: false, last: true });
});

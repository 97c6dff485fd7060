// The workspace from the keyboard in Chromium: the volume slider in its portal is on the Tab
// route of its toggle, an open select names its highlighted option to assistive technology, and
// a select's or a menu's list longer than its view keeps the highlight in view.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { useScriptedPages } from './workspaceFixture.mjs';

const pages = useScriptedPages();
let page;

const calls = (command) =>
  page.evaluate((name) => window.__calls.filter((call) => call.command === name).map((call) => call.args), command);
const realtime = (payload) => page.evaluate((value) => window.__emit('realtime:event', value), payload);
const isFocused = (locator) => locator.evaluate((element) => element === document.activeElement);
const focusedIn = (locator) => locator.evaluate((element) => element.contains(document.activeElement));

test('Tab from the playback toggle reaches the volume slider, and goes on past the toggle from there', async () => {
  page = await pages.open({});
  await page.getByTestId('session-toggle').click();
  await realtime({ channel: 'microphone', kind: 'status', status: 'listening' });
  const toggle = page.getByTestId('microphone-playback');
  const slider = page.locator('#microphone-playback-volume');
  await page.getByTestId('microphone-language').focus();
  await page.keyboard.press('Tab');
  assert.equal(await isFocused(toggle), true, 'Tab from the language reaches the toggle');
  await slider.waitFor();
  assert.equal(await isFocused(toggle), true, 'opening the panel leaves the focus on the toggle');

  await page.keyboard.press('Tab');
  assert.equal(await isFocused(slider), true, 'Tab from the toggle reaches the slider');
  await page.keyboard.press('ArrowUp');
  await page.locator('.playback-volume-value').getByText('+1 dB').waitFor();
  await page.waitForFunction(() => window.__calls.some((call) => call.command === 'realtime_set_playback_volume'));
  assert.deepEqual(await calls('realtime_set_playback_volume'), [{ channel: 'microphone', volumeDb: 1 }]);

  await page.keyboard.press('Shift+Tab');
  assert.equal(await isFocused(toggle), true, 'Shift+Tab from the slider goes back to the toggle');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await focusedIn(page.getByTestId('channel-system')), true, 'Tab from the slider goes on');
  await slider.waitFor({ state: 'detached' });

  await page.keyboard.press('Shift+Tab');
  assert.equal(await isFocused(toggle), true);
  await slider.waitFor();
  await page.keyboard.press('Tab');
  await page.keyboard.press('Escape');
  assert.equal(await isFocused(toggle), true, 'Escape returns to the toggle');
  await slider.waitFor({ state: 'detached' });
  await page.keyboard.press('Tab');
  assert.equal(await focusedIn(page.getByTestId('channel-system')), true, 'Tab after Escape goes on');
});

test('an open select names its highlighted option as the active descendant while the arrows move it', async () => {
  page = await pages.open({});
  await page.getByTestId('microphone-language').focus();
  await page.keyboard.press('ArrowDown');
  const listbox = page.getByRole('listbox');
  await listbox.waitFor();
  const active = () =>
    listbox.evaluate((element) => {
      const option = document.getElementById(element.getAttribute('aria-activedescendant') ?? '');
      const highlighted = element.querySelector('[data-highlighted="true"]');
      return { focused: element === document.activeElement, same: option !== null && option === highlighted };
    });
  const names = [];
  for (const key of [null, 'ArrowDown', 'ArrowDown', 'ArrowUp', 'End']) {
    if (key) await page.keyboard.press(key);
    assert.deepEqual(await active(), { focused: true, same: true }, `after ${key ?? 'opening'}`);
    names.push(await listbox.evaluate((element) => element.getAttribute('aria-activedescendant')));
  }
  assert.equal(new Set(names).size, 4, `the arrows moved the active option: ${names.join(', ')}`);
});

for (const [name, opener, viewport] of [
  ['the target language select', 'microphone-language', { width: 860, height: 680 }],
  ['the language menu in a view shorter than the menu', 'language-menu', { width: 640, height: 300 }],
]) {
  test(`${name} keeps its highlight in view while the keys move it`, async () => {
    page = await pages.open({ viewport });
    await page.getByTestId(opener).focus();
    await page.keyboard.press('Enter');
    /** The highlighted item's box against the box of the list's scrolling element. */
    const place = () =>
      page.evaluate(() => {
        const item = document.querySelector('.vui-popover-content [data-highlighted="true"]');
        const content = item?.closest('.vui-popover-content');
        let box = item?.parentElement;
        while (box && box !== content && box.scrollHeight <= box.clientHeight) box = box.parentElement;
        if (!item || !box || box.scrollHeight <= box.clientHeight)
          return { item: item?.textContent ?? null, scrolls: false };
        const [inner, outer] = [item.getBoundingClientRect(), box.getBoundingClientRect()];
        const inView = inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;
        return { item: item.textContent, scrolls: true, inView };
      });
    const seen = new Set();
    for (const key of ['End', 'Home', 'ArrowDown', 'ArrowUp', 'ArrowUp']) {
      await page.keyboard.press(key);
      const where = await place();
      assert.deepEqual(
        { scrolls: where.scrolls, inView: where.inView },
        { scrolls: true, inView: true },
        `after ${key}: ${where.item}`,
      );
      seen.add(where.item);
    }
    assert.ok(seen.size >= 3, `the keys moved the highlight: ${[...seen].join(', ')}`);
  });
}

test('the transcript viewport takes focus after its toolbar, named by its title, and the keys scroll it', async () => {
  page = await pages.open({});
  for (let n = 1; n <= 30; n += 1) {
    await realtime({
      channel: 'microphone',
      kind: 'input_transcript_completed',
      segmentId: `s${n}`,
      text: `Line ${n}.`,
    });
  }
  await page.locator('.transcript-row').nth(29).waitFor();
  const viewport = page.getByRole('group', { name: 'Session transcript', exact: true });
  /** Waits until the viewport's scroll offset is where the test wants it: 'top', 'end' or 'between'. */
  const until = (where) =>
    page.waitForFunction((wanted) => {
      const element = document.querySelector('.transcript-scroll .vui-scroll-area-viewport');
      const end = element.scrollTop + element.clientHeight >= element.scrollHeight - 2;
      const place = element.scrollTop === 0 ? 'top' : end ? 'end' : 'between';
      return place === wanted;
    }, where);
  await until('end');
  await page.getByRole('button', { name: 'Clear transcript' }).focus();
  await page.keyboard.press('Tab');
  assert.equal(await isFocused(viewport), true, 'Tab from Clear transcript reaches the transcript');
  for (const [key, where] of [
    ['Home', 'top'],
    ['PageDown', 'between'],
    ['End', 'end'],
    ['ArrowUp', 'between'],
  ]) {
    await page.keyboard.press(key);
    await until(where);
  }
});

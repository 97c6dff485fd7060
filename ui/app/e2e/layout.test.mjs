// The page's layout in Chromium at the window's default size and at its minimum, in English and
// Arabic: the live transcript scrolls inside the window, the settings scroll within the stage,
// every control is reached by keyboard and pointer (and by Tab clear of an offered update's card),
// and nothing is mirrored wrongly. Saves a screenshot of each screen at each size.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { device, DEVICES, resultsDir, useScriptedPages } from './workspaceFixture.mjs';

const SIZES = [
  { width: 860, height: 680 },
  { width: 640, height: 560 },
];
const LONG_INPUT_NAME = 'Microphone Array (Realtek High Definition Audio) Front 2';
const NOT_AUTHENTICATED = { code: 'not_authenticated', fields: [], message: 'You are not signed in.', status: 401 };

const pages = useScriptedPages();
let page;

async function open(options) {
  page = await pages.open(options);
  page.setDefaultTimeout(8_000);
}

const sizeName = ({ width, height }) => `${width}x${height}`;
const shot = (name) => page.screenshot({ path: join(resultsDir, `${name}.png`) });
const realtime = (payload) => page.evaluate((value) => window.__emit('realtime:event', value), payload);

async function addUtterances(
  count,
  text = (n) => `Utterance number ${n}, a sentence long enough to wrap once or twice.`,
) {
  for (let n = 1; n <= count; n += 1) {
    const segmentId = `s${n}`;
    await realtime({ channel: 'microphone', kind: 'input_transcript_completed', segmentId, text: text(n) });
    await realtime({
      channel: 'microphone',
      kind: 'output_transcript_completed',
      segmentId,
      text: `Translation ${n}.`,
    });
  }
  await page
    .locator('.transcript-row')
    .nth(count - 1)
    .waitFor();
}

async function offerUpdate() {
  await page.evaluate(() =>
    window.__emit('update:available', { available: true, currentVersion: '0.1.4', version: '0.2.0', notes: null }),
  );
  await page.locator('.update-card').waitFor();
}

/** The rectangle of an element as plain numbers. */
const rectOf = (locator) =>
  locator.evaluate((element) => {
    const { left, right, top, bottom, width, height } = element.getBoundingClientRect();
    return { left, right, top, bottom, width, height };
  });

/** Whether the element is what a pointer at its centre would hit. */
const hitAtCentre = (locator) =>
  locator.evaluate((element) => {
    const rect = element.getBoundingClientRect();
    const hit = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
    return hit !== null && (hit === element || element.contains(hit));
  });

/**
 * Where the focused element is, a frame after the focus moved: clear when no part of it lies under
 * the update card (or it is drawn above the card) and, inside a scroll area, when all of it is in
 * the area's view. A scroll area's own viewport and the tab panel around it reach under the card
 * by design and count as clear, as does the card's own button.
 */
const placeOfFocus = () =>
  page.evaluate(
    () =>
      new Promise((resolve) =>
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            const element = document.activeElement;
            const card = document.querySelector('.update-card');
            const name = element.getAttribute('aria-label') || element.textContent.trim() || element.className;
            const holdsScrollArea =
              element.matches('.vui-scroll-area-viewport') || element.querySelector('.vui-scroll-area-viewport');
            if (card.contains(element) || holdsScrollArea) return resolve({ name, clear: true });
            const box = element.getBoundingClientRect();
            const cardBox = card.getBoundingClientRect();
            const overlap = {
              left: Math.max(box.left, cardBox.left),
              right: Math.min(box.right, cardBox.right),
              top: Math.max(box.top, cardBox.top),
              bottom: Math.min(box.bottom, cardBox.bottom),
            };
            let under = false;
            if (overlap.left < overlap.right && overlap.top < overlap.bottom) {
              const hit = document.elementFromPoint(
                (overlap.left + overlap.right) / 2,
                (overlap.top + overlap.bottom) / 2,
              );
              under = hit === null || !element.contains(hit);
            }
            const view = element.closest('.vui-scroll-area-viewport')?.getBoundingClientRect();
            const cut = view !== undefined && (box.top < view.top - 0.5 || box.bottom > view.bottom + 0.5);
            const rounded = (rect) => [rect.top, rect.bottom].map(Math.round).join('-');
            resolve({ name, clear: !under && !cut, box: rounded(box), card: rounded(cardBox), under, cut });
          }),
        ),
      ),
  );

/** The left edges of characters of the element's text; a negative index counts from its end. */
const textLefts = (locator, indices) =>
  locator.evaluate((element, wanted) => {
    const text = element.firstChild;
    const range = document.createRange();
    return wanted.map((index) => {
      const start = index < 0 ? text.length + index : index;
      range.setStart(text, start);
      range.setEnd(text, start + 1);
      return range.getBoundingClientRect().left;
    });
  }, indices);

/**
 * Waits until neither the element nor an ancestor runs an animation or a transition, for at most
 * two seconds of frames (the assertions that follow then report what they measured).
 */
const untilStill = (locator) =>
  locator.evaluate(
    (element) =>
      new Promise((resolve) => {
        const moving = () => {
          for (let node = element; node; node = node.parentElement) {
            if (node.getAnimations().some((animation) => animation.playState === 'running')) return true;
          }
          return false;
        };
        let frames = 0;
        const check = () => (moving() && frames++ < 120 ? requestAnimationFrame(check) : resolve());
        check();
      }),
  );

/**
 * Asserts that a select's floating label lies inside its outline, at the outline's inline start
 * (the right edge in right to left), over the notch that the outline's top line opens for it.
 */
async function assertLabelInNotch(trigger, name) {
  await untilStill(trigger.locator('.vui-floating-field-outline-gap'));
  const outline = await rectOf(trigger);
  const label = await rectOf(trigger.locator('.vui-floating-field-label'));
  const gap = await rectOf(trigger.locator('.vui-floating-field-outline-gap'));
  const rtl = await trigger.evaluate((element) => getComputedStyle(element).direction === 'rtl');
  const where = `${name}: ${JSON.stringify({ outline, label, gap })}`;
  assert.ok(label.left >= outline.left && label.right <= outline.right, `label inside: ${where}`);
  assert.ok((rtl ? outline.right - label.right : label.left - outline.left) < 16, `label at the start: ${where}`);
  assert.ok(gap.width > 0, `notch open: ${where}`);
  assert.ok(Math.abs(gap.right - label.right) <= 4 && Math.abs(gap.left - label.left) <= 4, `notch under: ${where}`);
}

/** Whether the element's text is wider than the element, so that its ellipsis shows. */
const isCut = (locator) =>
  locator.evaluate((element) => {
    const range = document.createRange();
    range.selectNodeContents(element);
    return range.getBoundingClientRect().width > element.getBoundingClientRect().width + 0.5;
  });

for (const viewport of SIZES) {
  describe(`at ${sizeName(viewport)}`, () => {
    for (const [label, script] of [
      ['while running', {}],
      ['below the setup notice', { openai_key_status: { configured: false } }],
    ]) {
      test(`the transcript follows new rows inside the window ${label}`, async () => {
        await open({ script, viewport });
        if (label === 'while running') await page.getByTestId('session-toggle').click();
        else await page.locator('.live-setup-notice').waitFor();
        await addUtterances(30);
        const viewportLocator = page.locator('.transcript-scroll .vui-scroll-area-viewport');
        await page.waitForFunction(() => {
          const element = document.querySelector('.transcript-scroll .vui-scroll-area-viewport');
          return element.scrollTop > 0 && element.scrollTop + element.clientHeight >= element.scrollHeight - 2;
        });
        const last = await rectOf(page.locator('.transcript-row').last());
        const box = await rectOf(viewportLocator);
        assert.ok(last.bottom <= viewport.height, `last row ends at ${last.bottom}`);
        assert.ok(last.bottom <= box.bottom + 1 && last.top >= box.top, 'last row inside the scroll area');
        const panel = await rectOf(page.locator('.transcript-panel'));
        assert.ok(panel.bottom <= viewport.height, `transcript panel ends at ${panel.bottom}`);
        assert.ok(panel.height > 120, `transcript panel keeps room, ${panel.height} px`);

        if (label === 'while running') await shot(`layout-live-en-${sizeName(viewport)}`);

        const before = await viewportLocator.evaluate((element) => element.scrollTop);
        await page.mouse.move(box.left + box.width / 2, box.top + box.height / 2);
        await page.mouse.wheel(0, -400);
        await page.waitForFunction((top) => {
          return document.querySelector('.transcript-scroll .vui-scroll-area-viewport').scrollTop < top;
        }, before);
      });
    }

    for (const locale of ['en', 'ar']) {
      test(`Sign out is reached in the settings by the wheel in ${locale}`, async () => {
        await open({ viewport, locale });
        await page.locator('[role="tab"][data-tabs-trigger="settings"]').click();
        const signOut = page.locator('.sign-out-button');
        await signOut.waitFor();
        await shot(`layout-settings-${locale}-${sizeName(viewport)}`);
        const scroll = await rectOf(page.locator('.settings-scroll'));
        assert.ok(scroll.bottom <= viewport.height, `settings end at ${scroll.bottom}`);
        await page.mouse.move(scroll.left + scroll.width / 2, scroll.top + 40);
        await page.mouse.wheel(0, 2000);
        await page.waitForFunction(() => {
          const element = document.querySelector('.settings-scroll .vui-scroll-area-viewport');
          return element.scrollTop + element.clientHeight >= element.scrollHeight - 1;
        });
        const scrolled = await page.evaluate(
          () => document.querySelector('.settings-scroll .vui-scroll-area-viewport').scrollTop > 0,
        );
        if (scrolled) await shot(`layout-settings-${locale}-${sizeName(viewport)}-end`);
        const button = await rectOf(signOut);
        assert.ok(button.bottom <= viewport.height, `Sign out ends at ${button.bottom}`);
        assert.equal(await hitAtCentre(signOut), true, 'Sign out is the element at its centre');
      });
    }

    for (const locale of ['en', 'ar']) {
      test(`Sign out is clear of an offered update's card at the settings' end in ${locale}`, async () => {
        await open({ viewport, locale });
        await offerUpdate();
        await page.locator('[role="tab"][data-tabs-trigger="settings"]').click();
        const signOut = page.locator('.sign-out-button');
        await signOut.waitFor();
        await page.locator('.settings-scroll .vui-scroll-area-viewport').evaluate((element) => {
          element.scrollTop = element.scrollHeight;
        });
        await untilStill(signOut);
        const where = JSON.stringify({
          button: await rectOf(signOut),
          card: await rectOf(page.locator('.update-card')),
        });
        assert.equal(await hitAtCentre(signOut), true, `Sign out is the element at its centre: ${where}`);
        await shot(`layout-settings-update-${locale}-${sizeName(viewport)}`);
      });
    }

    for (const locale of ['en', 'ar']) {
      test(`Tab and Shift+Tab bring every control they focus clear of an offered update's card in ${locale}`, async () => {
        await open({ viewport, locale });
        await addUtterances(2);
        await offerUpdate();
        const install = page.locator('.update-card button');
        for (const tab of ['live', 'settings']) {
          const trigger = page.locator(`[role="tab"][data-tabs-trigger="${tab}"]`);
          await trigger.click();
          await page.locator(`[data-tabs-content="${tab}"][data-state="open"]`).waitFor();
          for (const [key, end] of [
            ['Tab', install],
            ['Shift+Tab', trigger],
          ]) {
            const hidden = [];
            let reached = false;
            for (let step = 0; step < 60 && !reached; step += 1) {
              await page.keyboard.press(key);
              const place = await placeOfFocus();
              if (!place.clear) hidden.push(place);
              reached = await end.evaluate((element) => element === document.activeElement);
            }
            assert.equal(reached, true, `${key} in ${tab} reaches its end`);
            assert.deepEqual(hidden, [], `${key} in ${tab}: focused controls under the card or out of view`);
          }
        }
      });
    }

    for (const order of ['before', 'after']) {
      test(`the newest transcript row is above an update card offered ${order} the rows`, async () => {
        await open({ viewport });
        if (order === 'before') await offerUpdate();
        await addUtterances(12);
        if (order === 'after') await offerUpdate();
        const card = await rectOf(page.locator('.update-card'));
        await page.waitForFunction((cardTop) => {
          const rows = document.querySelectorAll('.transcript-row');
          return rows[rows.length - 1].getBoundingClientRect().bottom <= cardTop;
        }, card.top);
        await shot(`layout-live-update-${order}-${sizeName(viewport)}`);
      });
    }

    test('Tab from the microphone language leaves the playback toggle and reaches the transcript', async () => {
      await open({ viewport });
      await addUtterances(2);
      const clear = page.getByRole('button', { name: 'Clear transcript' });
      await page.getByTestId('microphone-language').focus();
      // The volume panel opens while the toggle holds focus, and Tab goes on into it; once focus
      // left both, it goes, and focus must stay where it went.
      const panelGoneOrFocusBack = () =>
        page.waitForFunction(() => {
          const toggleElement = document.querySelector('[data-testid="microphone-playback"]');
          const panelElement = document.querySelector('[data-testid="microphone-playback-volume-panel-content"]');
          return (
            document.activeElement === toggleElement ||
            panelElement === null ||
            panelElement.contains(document.activeElement)
          );
        });
      const visited = [];
      for (let step = 0; step < 30; step += 1) {
        await page.keyboard.press('Tab');
        await panelGoneOrFocusBack();
        visited.push(
          await page.evaluate(
            () => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName,
          ),
        );
        if (await clear.evaluate((element) => element === document.activeElement)) break;
      }
      assert.equal(await clear.evaluate((element) => element === document.activeElement), true, visited.join(' → '));
      for (let step = 0; step < 30; step += 1) {
        await page.keyboard.press('Shift+Tab');
        if (await page.getByTestId('microphone-language').evaluate((element) => element === document.activeElement))
          break;
        await panelGoneOrFocusBack();
      }
      assert.equal(
        await page.getByTestId('microphone-language').evaluate((element) => element === document.activeElement),
        true,
        'Shift+Tab goes back past the toggle',
      );
    });

    test('a long device name stays inside its routing group', async () => {
      const inputs = [
        device('wasapi:long', LONG_INPUT_NAME, true),
        ...DEVICES.inputs.map((d) => ({ ...d, isDefault: false })),
      ];
      await open({ viewport, script: { audio_list_devices: { ...DEVICES, inputs } } });
      await page.getByRole('tab', { name: 'Settings' }).click();
      const groups = page.locator('.routing-group');
      await groups.first().getByText(LONG_INPUT_NAME, { exact: false }).waitFor();
      const [microphone, system] = [await rectOf(groups.nth(0)), await rectOf(groups.nth(1))];
      const select = await rectOf(groups.nth(0).locator('.vui-combobox-trigger').first());
      assert.ok(select.right <= microphone.right && select.left >= microphone.left, 'select inside its group');
      const apart = microphone.right <= system.left || microphone.bottom <= system.top;
      assert.ok(apart, `groups apart: ${JSON.stringify({ microphone, system })}`);
      const label = groups.nth(0).locator('.vui-combobox-trigger .vui-button-label').first();
      // Side by side the groups are too narrow for the whole name: it ends in an ellipsis.
      if (microphone.right <= system.left) assert.equal(await isCut(label), true, 'the long name is cut');
    });

    test('a click near the lower edge of a text field focuses its input', async () => {
      await open({ viewport, script: { openai_key_status: { configured: false } } });
      await page.getByRole('tab', { name: 'Settings' }).click();
      const input = page.getByLabel('OpenAI API key', { exact: true });
      const field = await rectOf(page.locator('.key-editor-field .vui-text-field'));
      await page.mouse.click(field.left + field.width / 2, field.bottom - 4);
      assert.equal(await input.evaluate((element) => element === document.activeElement), true);
      const text = await rectOf(input);
      const after = await rectOf(page.locator('.key-editor-field .vui-text-field'));
      const where = JSON.stringify({ text, after });
      assert.ok(Math.abs(text.top + text.height / 2 - (after.top + after.height / 2)) <= 1, `input centred: ${where}`);
    });

    test('an empty device list shows its placeholder clear of the floating label', async () => {
      await open({ viewport, script: { audio_list_devices: { inputs: [], outputs: [], systemSources: [] } } });
      await page.getByRole('tab', { name: 'Settings' }).click();
      const triggers = page.locator('.routing-group .vui-combobox-trigger');
      await triggers.first().getByText('System default').waitFor();
      assert.equal(await triggers.count(), 4);
      for (let index = 0; index < 4; index += 1) {
        const trigger = triggers.nth(index);
        await untilStill(trigger.locator('.vui-floating-field-label'));
        const label = await rectOf(trigger.locator('.vui-floating-field-label'));
        const placeholder = await rectOf(trigger.locator('.vui-combobox-placeholder'));
        const overlap = label.bottom > placeholder.top && label.top < placeholder.bottom;
        assert.equal(overlap, false, `select ${index}: ${JSON.stringify({ label, placeholder })}`);
        await assertLabelInNotch(trigger, `select ${index}`);
      }
    });

    test('Arabic: the select labels lie inside their outlines and the 0 dB mark under the 0 dB thumb', async () => {
      await open({ viewport, locale: 'ar' });
      await page.waitForFunction(() => document.documentElement.dir === 'rtl');
      for (const channel of ['microphone', 'system']) {
        await assertLabelInNotch(page.getByTestId(`${channel}-language`), `${channel} language`);
      }

      await page.getByTestId('microphone-playback').hover();
      const shell = page.locator('.playback-volume-slider-shell');
      await shell.waitFor();
      // The panel grows in and slides into place: measure once it stands still.
      await untilStill(shell);
      const track = await rectOf(page.locator('.playback-volume-slider'));
      const mark = await rectOf(page.locator('.playback-volume-neutral'));
      const thumbWidth = 14;
      const thumbCentre = track.left + thumbWidth / 2 + ((0 + 24) / 36) * (track.width - thumbWidth);
      const markCentre = mark.left + mark.width / 2;
      assert.ok(Math.abs(markCentre - thumbCentre) <= 1.5, `mark at ${markCentre}, thumb at ${thumbCentre}`);
      const readout = page.locator('.playback-volume-value');
      const [digit, unit] = await textLefts(readout, [0, -2]);
      assert.equal(await readout.textContent(), '0 dB');
      assert.ok(digit < unit, `"0" before "dB": ${JSON.stringify({ digit, unit })}`);
    });

    test('Arabic: a long transcript follows its end, each text in its own direction', async () => {
      await open({ viewport, locale: 'ar' });
      await page.waitForFunction(() => document.documentElement.dir === 'rtl');
      await addUtterances(30, (n) => (n === 30 ? 'Good afternoon, how are you?' : `مرحبا ${n}، كيف حالك اليوم؟`));
      await page.waitForFunction(() => {
        const element = document.querySelector('.transcript-scroll .vui-scroll-area-viewport');
        return element.scrollTop > 0 && element.scrollTop + element.clientHeight >= element.scrollHeight - 2;
      });
      const last = await rectOf(page.locator('.transcript-row').last());
      assert.ok(last.bottom <= viewport.height, `last row ends at ${last.bottom}`);
      await shot(`layout-live-ar-${sizeName(viewport)}`);

      // The last row reads left to right: its question mark ends the line on the right.
      const original = page.locator('.transcript-row').last().locator('.transcript-original');
      const ends = await textLefts(original, [0, -1]);
      assert.ok(ends[1] > ends[0], `"?" after the words: ${JSON.stringify(ends)}`);

      // The toolbar keeps its 12 px from the panel's inline start, here the right edge.
      const panel = await rectOf(page.locator('.transcript-panel'));
      const icon = await rectOf(page.locator('.transcript-toolbar > svg'));
      assert.equal(Math.round(panel.right - icon.right), 12);
    });

    // A shell that can scroll, even with its scroll bars hidden, is scrolled by the engine to
    // bring a clicked or focused element into view: the screen then moves under the pointer.
    for (const [screen, options] of [
      ['the sign-in card in en', { signedIn: false }],
      ['the sign-in card in ar', { signedIn: false, locale: 'ar' }],
      ['the workspace', {}],
    ]) {
      test(`the shell has nothing to scroll on ${screen}`, async () => {
        const signedOut = { auth_me: { reject: NOT_AUTHENTICATED }, auth_legal_documents: [] };
        await open({ viewport, script: options.signedIn === false ? signedOut : {}, ...options });
        if (options.signedIn === false) await page.locator('.auth-card .vui-text-field').first().waitFor();
        const range = await page.locator('.app-shell').evaluate((shell) => ({
          x: shell.scrollWidth - shell.clientWidth,
          y: shell.scrollHeight - shell.clientHeight,
        }));
        assert.deepEqual(range, { x: 0, y: 0 });
      });
    }

    for (const locale of ['en', 'ar']) {
      test(`the sign-in card in ${locale} fits and its fields take clicks near their lower edge`, async () => {
        await open({
          viewport,
          locale,
          signedIn: false,
          script: { auth_me: { reject: NOT_AUTHENTICATED }, auth_legal_documents: [] },
        });
        const fields = page.locator('.auth-card .vui-text-field');
        await fields.first().waitFor();
        await shot(`layout-sign-in-${locale}-${sizeName(viewport)}`);
        assert.ok((await fields.count()) >= 2, 'name and password fields');
        for (let index = 0; index < (await fields.count()); index += 1) {
          const field = await rectOf(fields.nth(index));
          await page.mouse.click(field.left + field.width / 2, field.bottom - 4);
          const input = fields.nth(index).locator('input');
          assert.equal(await input.evaluate((element) => element === document.activeElement), true, `field ${index}`);
        }
      });
    }
  });
}

for (const [locale, width] of [
  ['en', 800],
  ['en', 761],
  ['pl', 860],
]) {
  test(`the target language reads in full beside the mode control in ${locale} at ${width} px`, async () => {
    await open({ viewport: { width, height: 680 }, locale });
    const label = page.getByTestId('microphone-language').locator('.vui-button-label');
    assert.equal(await isCut(label), false, `"${await label.textContent()}" is cut`);
    const row = await rectOf(page.locator('.channel-controls-row').first());
    const toggle = await rectOf(page.getByTestId('microphone-playback'));
    assert.ok(toggle.right <= row.right + 1, 'the playback toggle stays in its row');
  });
}

test('the volume panel closes after a drag released outside it', async () => {
  await open({});
  await page.getByTestId('microphone-playback').hover();
  const slider = page.locator('#microphone-playback-volume');
  await slider.waitFor();
  const track = await rectOf(slider);
  const thumbX = track.left + 7 + (24 / 36) * (track.width - 14);
  await page.mouse.move(thumbX, track.top + track.height / 2);
  await page.mouse.down();
  await page.mouse.move(thumbX - 30, track.top + track.height / 2, { steps: 4 });
  await page.mouse.move(thumbX - 30, track.top + 200, { steps: 4 });
  // As an engine that reports no boundary change for a captured pointer until it moves again.
  await page.evaluate(() => {
    for (const type of ['pointerover', 'pointerout', 'pointerenter', 'pointerleave']) {
      window.addEventListener(type, (event) => event.stopImmediatePropagation(), true);
    }
  });
  await page.mouse.up();
  await slider.waitFor({ state: 'detached' });
});

test('a transcript at its end stays there when the window shrinks', async () => {
  await open({});
  await addUtterances(30);
  const atEnd = () =>
    page.waitForFunction(() => {
      const element = document.querySelector('.transcript-scroll .vui-scroll-area-viewport');
      return element.scrollTop > 0 && element.scrollTop + element.clientHeight >= element.scrollHeight - 2;
    });
  await atEnd();
  await page.setViewportSize({ width: 640, height: 560 });
  await atEnd();
  const last = await rectOf(page.locator('.transcript-row').last());
  const box = await rectOf(page.locator('.transcript-scroll .vui-scroll-area-viewport'));
  assert.ok(last.bottom <= box.bottom + 1, `the newest row ends at ${last.bottom}, the viewport at ${box.bottom}`);
});

test('a refused copy says so in the interface language', async () => {
  await open({ locale: 'ar' });
  await page.evaluate(() => {
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: () => Promise.reject(new Error('refused')) },
    });
  });
  await addUtterances(1);
  await page.locator('.vui-copy-icon-button').click();
  await page.getByText('تعذّر النسخ').waitFor();
});

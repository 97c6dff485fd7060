// The page's screens checked by the accessibility engine in Chromium, in English and Arabic: the
// sign-in card, the consent dialog, the live view idle and running with rows, the settings, the
// update card over both, an open select and an open action menu.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';

import { NOT_AUTHENTICATED, TERMS, useScriptedPages } from './workspaceFixture.mjs';

const AXE_SOURCE = await readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

/**
 * The only violations allowed, by rule, each with the elements it may name: the values the
 * application's own design fixes for them force them.
 */
const FORCED = {
  // The Sign in button keeps the neutral colours of its design: 2.07:1.
  'color-contrast': '.auth-card button[type="submit"]',
  // The volume control's wrapper is its popover's trigger, and every popover trigger carries
  // aria-expanded.
  'aria-allowed-attr': '.playback-volume-control',
};

/** What the engine's landmark rule counts as a region besides the landmarks, by default. */
const REGION_MATCHER = 'dialog, [role=dialog], [role=alertdialog], svg';

const SIGNED_OUT = { auth_me: { reject: NOT_AUTHENTICATED }, auth_legal_documents: [TERMS] };

const pages = useScriptedPages();
let page;

const realtime = (payload) => page.evaluate((value) => window.__emit('realtime:event', value), payload);

/** Runs the engine over the whole page and answers its violations less the forced ones. */
async function violations() {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE_SOURCE);
  return page.evaluate(
    async ([forced, REGION_MATCHER]) => {
      const result = await window.axe.run(document, {
        resultTypes: ['violations'],
        // The kit renders floating layers (lists, menus, tooltips, panels) into its overlay root
        // beside the page's main landmark; each counts as a region of its own, as dialogs do.
        checks: { region: { options: { regionMatcher: `${REGION_MATCHER}, .vui-overlay-root > *` } } },
      });
      return result.violations
        .map((violation) => ({
          rule: violation.id,
          nodes: violation.nodes
            .filter((node) => {
              const element = document.querySelector(node.target[0]);
              return !(forced[violation.id] && element?.closest(forced[violation.id]));
            })
            .map((node) => `${node.target.join(' ')}: ${node.failureSummary}`),
        }))
        .filter((violation) => violation.nodes.length > 0);
    },
    [FORCED, REGION_MATCHER],
  );
}

async function assertClean(name) {
  assert.deepEqual(await violations(), [], name);
}

for (const locale of ['en', 'ar']) {
  describe(`in ${locale}`, () => {
    test('the sign-in card and the consent dialog', async () => {
      page = await pages.open({ locale, signedIn: false, script: SIGNED_OUT });
      const card = page.locator('.auth-card');
      await card.locator('.vui-text-field').first().waitFor();
      await assertClean('sign-in card');
      await card.locator('button[type="submit"]').click();
      await page.getByRole('dialog').waitFor();
      await assertClean('consent dialog');
    });

    test('the live view idle with an open select and menu, running with rows, under the update card', async () => {
      page = await pages.open({ locale });
      await assertClean('idle');
      await page.getByTestId('microphone-language').focus();
      await page.keyboard.press('ArrowDown');
      await page.getByRole('listbox').waitFor();
      await assertClean('open select');
      await page.keyboard.press('Escape');
      await page.getByRole('listbox').waitFor({ state: 'detached' });
      await page.getByTestId('language-menu').click();
      await page.getByRole('menu').waitFor();
      await assertClean('open action menu');
      await page.keyboard.press('Escape');
      await page.getByRole('menu').waitFor({ state: 'detached' });
      await page.getByTestId('session-toggle').click();
      await realtime({ channel: 'microphone', kind: 'status', status: 'listening' });
      // Enough rows for the transcript to scroll, the last one still being translated.
      for (let n = 1; n <= 20; n += 1) {
        const segmentId = `s${n}`;
        await realtime({
          channel: 'microphone',
          kind: 'input_transcript_completed',
          segmentId,
          text: `Guten Tag ${n}.`,
        });
        await realtime({ channel: 'microphone', kind: 'output_transcript_delta', segmentId, delta: 'Good ' });
      }
      await page.locator('.transcript-row').nth(19).waitFor();
      assert.equal(
        await page.locator('.transcript-scroll').getAttribute('data-overflow-y'),
        'true',
        'the transcript scrolls',
      );
      await assertClean('running with rows');
      await page.getByTestId('microphone-playback').hover();
      await page.locator('#microphone-playback-volume').waitFor();
      await assertClean('volume panel');
      await page.mouse.move(5, 5);
      await page.locator('#microphone-playback-volume').waitFor({ state: 'detached' });
      await page.evaluate(() =>
        window.__emit('update:available', { available: true, currentVersion: '0.1.4', version: '0.2.0', notes: null }),
      );
      await page.locator('.update-card').waitFor();
      await assertClean('update card over the live view');
    });

    test('the settings view, under the update card', async () => {
      page = await pages.open({ locale });
      await page.locator('[role="tab"][data-tabs-trigger="settings"]').click();
      await page.locator('.sign-out-button').waitFor();
      await assertClean('settings');
      await page.evaluate(() =>
        window.__emit('update:available', { available: true, currentVersion: '0.1.4', version: '0.2.0', notes: null }),
      );
      await page.locator('.update-card').waitFor();
      await assertClean('update card over the settings');
    });
  });
}

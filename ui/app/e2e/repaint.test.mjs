// What the live view draws under everything that changes, in Chromium: every repaint of a level
// bar's step, a word or the transcript's glide paints the shell's background and the panels' glass
// beneath it again, so those must cost little to paint and still look as they did.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { screenshotDifference } from './screenshotDifference.mjs';
import { useScriptedPages } from './workspaceFixture.mjs';

const pages = useScriptedPages();

/** Adds a stylesheet to the page (a constructed one: the content policy refuses a style element). */
const addStyle = (page, css) =>
  page.evaluate((text) => {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(text);
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  }, css);

/** The largest difference of a channel between two screenshots of the page, in levels of 255. */
const largestDifference = async (page, a, b) => (await screenshotDifference(page, a, b)).largest;

/** The live view with both channels on, shot now and again with `css` added. */
async function shotsWith(css) {
  const page = await pages.open({ storedSettings: { system: { enabled: true } } });
  await page.locator('.transcript-panel').waitFor();
  const still = () => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
  await still();
  const now = await page.screenshot();
  await addStyle(page, css);
  await still();
  return { page, now, before: await page.screenshot() };
}

test("the shell's grid fades out under a layer of black, not a mask, and looks as the masked grid did", async () => {
  const { page, now, before } = await shotsWith(`.square-grid {
    background-image: linear-gradient(rgb(255 255 255 / 4.5%) 1px, transparent 1px),
      linear-gradient(90deg, rgb(255 255 255 / 4.5%) 1px, transparent 1px);
    background-size: 42px 42px;
    mask-image: radial-gradient(ellipse at 50% 42%, #000 0%, transparent 72%);
  }`);
  assert.ok((await largestDifference(page, now, before)) <= 2, 'the look of the masked grid');
  await page.evaluate(() => document.adoptedStyleSheets.pop());
  const grid = await page.evaluate(() => getComputedStyle(document.querySelector('.square-grid')).maskImage);
  assert.equal(grid, 'none', 'a mask draws the grid apart at every repaint above it');
});

test('the glass panels paint no layer that their near-black hides, and look as they did', async () => {
  const { page, now, before } = await shotsWith(`.channel-panel, .transcript-panel {
    background: linear-gradient(160deg, rgb(255 255 255 / 4%), transparent 55%),
      linear-gradient(#030305f5, #030305f5), var(--square-grid-haze) fixed,
      var(--ambient-violet-glow) fixed, #000;
  }`);
  // Chromium dithers its gradients: one layer more or less moves a pixel by a level or two.
  const haze = await largestDifference(page, now, before);
  assert.ok(haze <= 2, `the look with the haze under the near-black: ${haze} levels apart`);
  await page.evaluate(() => document.adoptedStyleSheets.pop());
  const layers = await page.evaluate(() =>
    ['.channel-panel', '.transcript-panel'].map(
      (css) => getComputedStyle(document.querySelector(css)).backgroundImage.match(/gradient\(/g).length,
    ),
  );
  assert.deepEqual(layers, [3, 3], 'the sheen, the near-black and the glow');
});

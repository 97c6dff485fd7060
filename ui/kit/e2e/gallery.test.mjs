// The kit's gallery in Chromium under the production policy: real placement at the viewport's
// edges, in clipping and scrolling boxes and right to left; keyboard-only tooltips, overflowing
// tabs, submenu sides, scroll-area fades, a popover inside a modal, reduced motion; screenshots of
// the dark theme.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { openChromium, servePage } from '../../app/e2e/policyServer.mjs';

const resultsDir = fileURLToPath(new URL('../../test-results/', import.meta.url));
const galleryDir = join(resultsDir, 'kit-gallery');
const OFFSET = 8;
const PADDING = 8;

let server;
let browser;

before(async () => {
  server = await servePage(galleryDir);
  browser = await openChromium();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

function watchViolations() {
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__violations.push({ directive: event.effectiveDirective, blocked: event.blockedURI });
  });
}

async function openGallery() {
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (message) => message.type() === 'error' && problems.push(message.text()));
  await page.addInitScript(watchViolations);
  await page.goto(`${server.origin}/`);
  await page.getByRole('heading', { name: 'Velmora UI' }).waitFor();
  return { page, problems };
}

async function finish({ page, problems }) {
  assert.deepEqual(await page.evaluate(() => window.__violations), [], 'no policy violation');
  assert.deepEqual(problems, [], 'no page error');
  await page.close();
}

/** Waits until two frames have passed, so scheduled placement has run. */
const frames = (page) =>
  page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

/** The placed content (inline position, untransformed size) and its trigger's rectangle. */
async function placement(page, id, triggerId = id) {
  await page.waitForFunction(
    (testId) => document.querySelector(`[data-testid="${testId}-content"]`)?.style.visibility === 'visible',
    id,
  );
  await frames(page);
  return page.evaluate(
    ([testId, triggerTestId]) => {
      const content = document.querySelector(`[data-testid="${testId}-content"]`);
      const trigger = document.querySelector(`[data-testid="${triggerTestId}"]`).getBoundingClientRect();
      return {
        left: parseFloat(content.style.left),
        top: parseFloat(content.style.top),
        width: content.offsetWidth,
        height: content.offsetHeight,
        visibility: content.style.visibility,
        zIndex: content.style.zIndex,
        trigger: { left: trigger.left, top: trigger.top, right: trigger.right, bottom: trigger.bottom },
        viewport: { width: window.innerWidth, height: window.innerHeight },
      };
    },
    [id, triggerId],
  );
}

const near = (actual, expected, message) =>
  assert.ok(Math.abs(actual - expected) <= 1, `${message}: ${actual} vs ${expected}`);

test('floating content is placed at the edges, in clipping and scrolling boxes and right to left', async () => {
  const session = await openGallery();
  const { page } = session;

  await page.getByTestId('edge-bottom-right').click();
  let placed = await placement(page, 'edge-bottom-right');
  near(placed.top, placed.trigger.top - placed.height - OFFSET, 'flipped above the trigger');
  near(placed.left, placed.viewport.width - PADDING - placed.width, 'clamped to the right edge');

  await page.setViewportSize({ width: 700, height: 560 });
  await page.waitForFunction(() => window.innerWidth === 700);
  placed = await placement(page, 'edge-bottom-right');
  near(placed.left, 700 - PADDING - placed.width, 'follows the resized viewport');
  near(placed.top, placed.trigger.top - placed.height - OFFSET, 'still above after the resize');
  await page.screenshot({ path: join(resultsDir, 'kit-placement-edge.png') });
  await page.keyboard.press('Escape');
  await page.setViewportSize({ width: 860, height: 680 });

  await page.getByTestId('edge-top-left').click();
  placed = await placement(page, 'edge-top-left');
  near(placed.top, placed.trigger.bottom + OFFSET, 'below the trigger');
  near(placed.left, PADDING, 'clamped to the left edge');
  await page.keyboard.press('Escape');

  await page.getByTestId('clipped').scrollIntoViewIfNeeded();
  await page.getByTestId('clipped').click();
  placed = await placement(page, 'clipped');
  const clipBox = await page.getByTestId('clip-box').boundingBox();
  near(placed.top, placed.trigger.top - placed.height - OFFSET, 'flipped inside the clipping box');
  assert.ok(placed.top >= clipBox.y + PADDING - 1, 'kept inside the clipping box');
  await page.keyboard.press('Escape');

  await page.getByTestId('scrolled').scrollIntoViewIfNeeded();
  await page.getByTestId('scrolled').click();
  const before = await placement(page, 'scrolled');
  await page.getByTestId('scroll-box').evaluate((box) => {
    box.scrollTop = 30;
  });
  await frames(page);
  const after = await placement(page, 'scrolled');
  near(after.top, before.top - 30, 'follows the scrolling box');
  await page.evaluate(() => document.activeElement?.blur());
  await page.getByTestId('scroll-box').evaluate((box) => {
    box.scrollTop = 400;
  });
  await page.waitForFunction(
    () => document.querySelector('[data-testid="scrolled-content"]')?.style.visibility === 'hidden',
  );
  await page.keyboard.press('Escape');
  await page.mouse.click(2, 300);

  await page.getByTestId('rtl').scrollIntoViewIfNeeded();
  await page.getByTestId('rtl').click();
  placed = await placement(page, 'rtl');
  near(placed.left + placed.width, placed.trigger.right, 'start is the right edge right to left');

  await finish(session);
});

test('tooltips, tabs, menus, scroll areas, toasts and a popover in a modal behave in the browser', async () => {
  const session = await openGallery();
  const { page } = session;

  const trigger = page.getByTestId('tooltip-trigger');
  await trigger.click();
  await page.waitForTimeout(400);
  assert.equal(await page.getByRole('tooltip').count(), 0, 'no tooltip on a pointer click');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Tab');
  await page.getByRole('tooltip').waitFor();
  assert.equal(await page.getByRole('tooltip').textContent(), 'Opens on keyboard focus');
  assert.equal(await trigger.getAttribute('aria-describedby'), await page.getByRole('tooltip').getAttribute('id'));
  await page.keyboard.press('Tab');

  const list = page.getByRole('tablist');
  await list.scrollIntoViewIfNeeded();
  assert.equal(await list.getAttribute('data-overflow'), 'true');
  assert.equal(await page.getByRole('button', { name: 'Scroll tabs left' }).count(), 0);
  await page.getByRole('button', { name: 'Scroll tabs right' }).click();
  await page.waitForFunction(() => document.querySelector('[role="tablist"]').scrollLeft >= 159);
  await page.getByRole('button', { name: 'Scroll tabs left' }).waitFor();
  await list.evaluate((element) => {
    element.scrollLeft = 0;
  });
  const pageScroll = await page.evaluate(() => window.scrollY);
  const listBox = await list.boundingBox();
  await page.mouse.move(listBox.x + 40, listBox.y + listBox.height / 2);
  await page.mouse.wheel(0, 120);
  await page.waitForFunction(() => document.querySelector('[role="tablist"]').scrollLeft > 0);
  assert.equal(await page.evaluate(() => window.scrollY), pageScroll, 'the page does not scroll');
  await page.getByRole('tab', { name: 'Devices' }).click();
  assert.equal(await page.getByRole('tab', { name: 'Devices' }).getAttribute('aria-selected'), 'true');

  await page.getByTestId('menu-trigger').scrollIntoViewIfNeeded();
  await page.getByTestId('menu-trigger').click();
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('role')), 'menu');
  await page.getByTestId('menu-export').hover();
  const submenu = page.locator('.vui-menu-subcontent');
  await submenu.waitFor();
  await frames(page);
  assert.equal(await submenu.getAttribute('data-side'), 'left', 'no room on the right');
  const row = await page.getByTestId('menu-export').boundingBox();
  const submenuBox = await submenu.boundingBox();
  assert.ok(submenuBox.x + submenuBox.width <= row.x + 1, 'beside the row on the left');
  assert.ok(submenuBox.x >= 11, 'kept inside the viewport');
  await page.keyboard.press('Escape');

  const viewport = page.getByTestId('scroll-area-viewport');
  await viewport.scrollIntoViewIfNeeded();
  const fades = () =>
    page.evaluate(() => ({
      top: Number(getComputedStyle(document.querySelector('.vui-highlight-top')).opacity),
      bottom: Number(getComputedStyle(document.querySelector('.vui-highlight-bottom')).opacity),
    }));
  assert.deepEqual(await fades(), { top: 0, bottom: 1 });
  await viewport.evaluate((element) => {
    element.scrollTop = element.scrollHeight;
  });
  await page.waitForFunction(
    () =>
      getComputedStyle(document.querySelector('.vui-highlight-bottom')).opacity === '0' &&
      getComputedStyle(document.querySelector('.vui-highlight-top')).opacity === '1',
  );
  assert.equal(await page.getByTestId('scroll-area').getAttribute('data-overflow-y'), 'true');

  await page.getByTestId('toast-button').click();
  await page.locator('.vui-toast', { hasText: 'Key saved' }).waitFor();

  await page.getByTestId('open-modal').click();
  await page.getByTestId('modal-content').waitFor();
  await page.waitForFunction(() => document.querySelector('[data-testid="modal"]')?.dataset.state === 'open');
  assert.equal(await page.getByTestId('modal').evaluate((layer) => layer.style.zIndex), '1000');
  await page.getByTestId('modal-popover-trigger').click();
  const placed = await placement(page, 'modal-popover', 'modal-popover-trigger');
  assert.equal(placed.zIndex, '1030', 'the popover stacks above the modal');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.testid), 'popover-first');
  await page.keyboard.press('Tab');
  assert.equal(
    await page.evaluate(() => document.activeElement.dataset.testid),
    'popover-second',
    'Tab stays in the popover',
  );
  await page.waitForFunction(
    () => document.querySelector('[data-testid="modal-popover-content"]')?.dataset.state === 'open',
  );
  await page.screenshot({ path: join(resultsDir, 'kit-modal-popover.png') });
  await page.keyboard.press('Escape');
  await page.getByTestId('modal-popover-content').waitFor({ state: 'detached' });
  assert.equal(await page.getByTestId('modal-content').count(), 1, 'Escape closed only the popover');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.testid), 'modal-popover-trigger');
  await page.keyboard.press('Escape');
  await page.getByTestId('modal').waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement.dataset.testid), 'open-modal');

  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.getByTestId('toast-button').click();
  const toast = page.locator('.vui-toast', { hasText: 'Key saved' }).last();
  await toast.getByRole('button', { name: 'Dismiss notification' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.vui-toast[data-state="closing"]').length === 0);
  await page.getByTestId('open-modal').click();
  assert.equal(
    await page.getByTestId('modal').evaluate((layer) => layer.style.getPropertyValue('--vui-modal-animation-duration')),
    '0ms',
  );
  await page.keyboard.press('Escape');
  await page.getByTestId('modal').waitFor({ state: 'detached' });
  await page.emulateMedia({ reducedMotion: 'no-preference' });

  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: join(resultsDir, 'kit-gallery-dark.png'), fullPage: true });
  assert.equal(await page.evaluate(() => document.documentElement.dataset.vuiTheme), 'dark');
  await finish(session);
});

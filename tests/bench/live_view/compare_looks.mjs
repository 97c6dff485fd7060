// How far two builds of the page look apart on the workspace's screens: each screen shot in
// both, compared pixel by pixel (the largest difference of a channel in levels of 255, and how
// many pixels differ by more than 3). Run by hand: node compare_looks.mjs A_DIST B_DIST
import { openChromium, servePage } from "../../../ui/app/e2e/policyServer.mjs";
import { screenshotDifference } from "../../../ui/app/e2e/screenshotDifference.mjs";
import { openScriptedPage } from "../../../ui/app/e2e/workspaceFixture.mjs";

const [distA, distB] = process.argv.slice(2);
const SIZES = [
  [860, 680],
  [640, 560],
];
const rows = Array.from({ length: 12 }, (_, index) => [
  {
    channel: "microphone",
    kind: "input_transcript_completed",
    segmentId: `s${index}`,
    text: `Utterance ${index}, a sentence long enough to wrap once or twice.`,
  },
  {
    channel: "microphone",
    kind: "output_transcript_completed",
    segmentId: `s${index}`,
    text: `Translation ${index}.`,
  },
]).flat();

async function shots(browser, origin, [width, height]) {
  const { page } = await openScriptedPage(browser, origin, {
    viewport: { width, height },
    storedSettings: { system: { enabled: true } },
  });
  const still = () =>
    page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 400)));
  await still();
  const idle = await page.screenshot();
  await page.evaluate(
    (list) => list.forEach((event) => window.__emit("realtime:event", event)),
    rows,
  );
  await page.waitForFunction(
    (count) => document.querySelectorAll(".transcript-row").length === count,
    12,
  );
  await page.waitForFunction(() => {
    const element = document.querySelector(
      ".transcript-scroll .vui-scroll-area-viewport",
    );
    return element.scrollTop + element.clientHeight >= element.scrollHeight - 1;
  });
  await still();
  // The rows' times are the clock's: covered in both shots.
  const transcript = await page.screenshot({
    mask: [page.locator(".transcript-meta")],
  });
  await page.locator('[role="tab"][data-tabs-trigger="settings"]').click();
  await page.locator(".sign-out-button").waitFor();
  await still();
  const settings = await page.screenshot();
  await page.close();
  return { idle, transcript, settings };
}

const servers = [await servePage(distA), await servePage(distB)];
const browser = await openChromium();
try {
  const blank = await browser.context.newPage();
  console.log(
    "| size | screen | largest difference (of 255) | pixels over 3 (their box) |\n|---|---|---|---|",
  );
  for (const size of SIZES) {
    const [a, b] = [
      await shots(browser, servers[0].origin, size),
      await shots(browser, servers[1].origin, size),
    ];
    for (const screen of Object.keys(a)) {
      const { largest, over, pixels, box } = await screenshotDifference(
        blank,
        a[screen],
        b[screen],
      );
      console.log(
        `| ${size.join("x")} | ${screen} | ${largest} | ${over} of ${pixels} ${box} |`,
      );
    }
  }
} finally {
  await browser.close?.();
  for (const server of servers) await server.close?.();
}

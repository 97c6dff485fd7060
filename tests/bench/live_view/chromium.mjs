// The live view's figures in headless Chromium against the browser tests' scripted native side:
// the built page (ui/test-results/dist), both channels listening, level events at 20 a second per
// channel sent from the page's own timer. Run by hand (README.md); prints one table.
import { readFileSync } from "node:fs";
import { parseArgs } from "node:util";

import { openChromium, servePage } from "../../../ui/app/e2e/policyServer.mjs";
import {
  openScriptedPage,
  resultsDir,
} from "../../../ui/app/e2e/workspaceFixture.mjs";
import { commandLine, descendants, findProcess, pssMb } from "./processes.mjs";
import { printTable, runScenario } from "./scenario.mjs";

const { values: options } = parseArgs({
  options: {
    sizes: { type: "string", default: "860x680,640x560" },
    // The size at which 2000 utterances are delivered at 10 a second (200 s); elsewhere the rows
    // are sent in batches.
    paced: { type: "string", default: "860x680" },
    rows: { type: "string", default: "2000" },
    // Another build of the page, to set two builds side by side under the same load.
    dist: { type: "string" },
  },
});
const LEVEL_RATE = 20;
const probes = readFileSync(new URL("./probes.js", import.meta.url), "utf8");

const server = await servePage(options.dist ?? `${resultsDir}dist`);
const browser = await openChromium();
const browserPid = findProcess(`--user-data-dir=${browser.userDataDir}`);
// Chromium rewrites its children's command lines into one string.
const ofType = (type) => () =>
  descendants(browserPid).filter((pid) =>
    commandLine(pid).join(" ").includes(`--type=${type}`),
  );
const renderers = ofType("renderer");

async function openDriver(size) {
  const [width, height] = size.split("x").map(Number);
  const { page } = await openScriptedPage(browser, server.origin, {
    viewport: { width, height },
    storedSettings: { system: { enabled: true } },
  });
  await page.evaluate(probes);
  const cdp = await browser.context.newCDPSession(page);
  const emit = (events) =>
    page.evaluate((list) => {
      const sent = Date.now();
      list.forEach((event) => window.__emit("realtime:event", event));
      return sent;
    }, events);
  return {
    page,
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    emit,
    click: (css) => page.locator(css).click(),
    startSession: async () => {
      await page.getByTestId("session-toggle").click();
      await emit(
        ["microphone", "system"].map((channel) => ({
          channel,
          kind: "status",
          status: "listening",
        })),
      );
    },
    levels: (on) =>
      page.evaluate(
        ([rate, start]) => {
          clearInterval(window.__levels);
          if (!start) return;
          let tick = 0;
          window.__levels = setInterval(() => {
            tick += 1;
            for (const channel of ["microphone", "system"])
              window.__emit("realtime:event", {
                channel,
                kind: "level",
                level: 0.2 + 0.6 * Math.abs(Math.sin(tick / 7)),
              });
          }, 1000 / rate);
        },
        [LEVEL_RATE, on],
      ),
    // The compositor is the GPU process, which draws in software with --disable-gpu.
    cpuGroups: { renderer: renderers, compositor: ofType("gpu-process") },
    memory: async () => {
      await cdp.send("HeapProfiler.collectGarbage");
      await page.waitForTimeout(1000);
      const heap = await page.evaluate(() => window.__liveBench.jsHeapBytes());
      return { pss: pssMb(renderers()), heap: heap / 2 ** 20 };
    },
  };
}

try {
  const many = Number(options.rows);
  const results = [];
  for (const size of options.sizes.split(",")) {
    const driver = await openDriver(size);
    results.push(
      await runScenario(driver, { size, many, paced: size === options.paced }),
    );
    await driver.page.close();
  }
  printTable(results, { many, memoryOf: "renderer" });
} finally {
  await browser.close();
  await server.close();
}

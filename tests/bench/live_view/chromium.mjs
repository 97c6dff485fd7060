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
import {
  commandLine,
  cpuShareDuring,
  descendants,
  findProcess,
  pssMb,
} from "./processes.mjs";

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
const MANY = Number(options.rows);
const FEW = 40;
const WINDOW_MS = 5000;
const LEVEL_RATE = 20;
const DELTAS = 10;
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
const compositor = ofType("gpu-process");
const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function runSize(size) {
  const [width, height] = size.split("x").map(Number);
  const { page } = await pages(width, height);
  const cdp = await browser.context.newCDPSession(page);
  const emit = (payloads) =>
    page.evaluate(
      (list) =>
        list.forEach((payload) => window.__emit("realtime:event", payload)),
      payloads,
    );
  const memory = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    await page.waitForTimeout(1000);
    return {
      pss: pssMb(renderers()),
      heap:
        (await page.evaluate(() => window.__liveBench.jsHeapBytes())) / 2 ** 20,
    };
  };
  const frames = async () => {
    const pids = renderers();
    const gpu = compositor();
    let cpuGpu = 0;
    const { share, result } = await cpuShareDuring(
      () => pids,
      async () => {
        const run = await cpuShareDuring(
          () => gpu,
          () => page.evaluate((ms) => window.__liveBench.frames(ms), WINDOW_MS),
        );
        cpuGpu = run.share;
        return run.result;
      },
    );
    return { ...result, cpu: share, cpuGpu };
  };
  const utterance = (
    index,
    text = `Utterance number ${index} of the bench.`,
  ) => [
    {
      channel: index % 2 ? "system" : "microphone",
      kind: "input_transcript_delta",
      segmentId: `u${index}`,
      delta: "Utterance ",
    },
    {
      channel: index % 2 ? "system" : "microphone",
      kind: "input_transcript_completed",
      segmentId: `u${index}`,
      text,
    },
    {
      channel: index % 2 ? "system" : "microphone",
      kind: "output_transcript_delta",
      segmentId: `u${index}`,
      delta: "Äußerung ",
    },
    {
      channel: index % 2 ? "system" : "microphone",
      kind: "output_transcript_completed",
      segmentId: `u${index}`,
      text: `Äußerung Nummer ${index} der Messung.`,
    },
  ];
  const fill = async (from, to) => {
    for (let start = from; start < to; start += 100) {
      const batch = [];
      for (let index = start; index < Math.min(to, start + 100); index += 1)
        batch.push(...utterance(index));
      await emit(batch);
      await page.evaluate(
        (count) => window.__liveBench.rowsPaintedAt(count),
        Math.min(to, start + 100),
      );
    }
  };
  // A new utterance's first words, then DELTAS more words one at a time: event to paint of each.
  let deltaSegment = 0;
  const deltaToPaint = async () => {
    const segmentId = `d${(deltaSegment += 1)}`;
    const times = [];
    let text = "Delta";
    await emit([
      {
        channel: "microphone",
        kind: "input_transcript_delta",
        segmentId,
        delta: text,
      },
    ]);
    for (let index = 0; index < DELTAS; index += 1) {
      const word = ` w${segmentId}x${index}`;
      text += word;
      times.push(
        await page.evaluate(
          ([delta, id, expected]) => {
            const start = performance.now();
            window.__emit("realtime:event", {
              channel: "microphone",
              kind: "input_transcript_delta",
              segmentId: id,
              delta,
            });
            return window.__liveBench
              .paintedAt(expected)
              .then((end) => end - start);
          },
          [word, segmentId, text],
        ),
      );
    }
    await emit([
      {
        channel: "microphone",
        kind: "input_transcript_completed",
        segmentId,
        text,
      },
    ]);
    return { median: median(times), worst: Math.max(...times) };
  };

  const figures = { size };
  figures.idle = await frames();
  figures.memoryBefore = await memory();
  await page.getByTestId("session-toggle").click();
  await emit(
    ["microphone", "system"].map((channel) => ({
      channel,
      kind: "status",
      status: "listening",
    })),
  );
  await page.evaluate((rate) => {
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
  }, LEVEL_RATE);
  await fill(0, FEW);
  figures.levelsFew = await frames();
  figures.deltaFew = await deltaToPaint();
  if (size === options.paced) {
    const start = performance.now();
    for (let index = FEW; index < MANY; index += 1) {
      const due = start + (index - FEW) * 100;
      if (performance.now() < due)
        await new Promise((resolve) =>
          setTimeout(resolve, due - performance.now()),
        );
      if (index < MANY - 1) await emit(utterance(index));
    }
    figures.paced = await page.evaluate(
      ([payloads, count]) => {
        payloads.forEach((payload) => window.__emit("realtime:event", payload));
        const arrived = performance.now();
        return window.__liveBench.afterPaint().then(() => {
          const drawn = window.__liveBench.rows();
          return window.__liveBench
            .rowsPaintedAt(count)
            .then((end) => ({ drawn, lagMs: end - arrived }));
        });
      },
      [utterance(MANY - 1), MANY + deltaSegment],
    );
    figures.paced.deliveryS = (performance.now() - start) / 1000;
  } else {
    await fill(FEW, MANY);
  }
  figures.levelsMany = await frames();
  figures.deltaMany = await deltaToPaint();
  figures.settingsMs = await page.evaluate(() =>
    window.__liveBench.switchTab("Settings"),
  );
  figures.liveMs = await page.evaluate(() =>
    window.__liveBench.switchTab("Live"),
  );
  await page.evaluate(() => clearInterval(window.__levels));
  figures.memoryMany = await memory();
  await page.getByRole("button", { name: "Clear transcript" }).click();
  await page.evaluate(() => window.__liveBench.rowsPaintedAt(0));
  figures.memoryCleared = await memory();
  await page.close();
  return figures;
}

async function pages(width, height) {
  const opened = await openScriptedPage(browser, server.origin, {
    viewport: { width, height },
    storedSettings: { system: { enabled: true } },
  });
  await opened.page.evaluate(probes);
  return opened;
}

const fixed = (value, digits = 0) =>
  value === undefined || value === null ? "-" : value.toFixed(digits);
const percent = (share) => `${fixed(share * 100)} %`;
try {
  const results = [];
  for (const size of options.sizes.split(","))
    results.push(await runSize(size));
  const lines = [];
  for (const figures of results) {
    const row = (name, value) =>
      lines.push(`| ${figures.size} | ${name} | ${value} |`);
    const framesText = (run) =>
      `${fixed(run.fps, 1)} fps (worst ${fixed(run.worstMs)} ms), renderer ${percent(run.cpu)}, compositor ${percent(run.cpuGpu)}`;
    row("idle workspace", framesText(figures.idle));
    row(`levels, ${FEW} rows`, framesText(figures.levelsFew));
    row(`levels, ${MANY} rows`, framesText(figures.levelsMany));
    row(
      `delta to paint, ${FEW} rows`,
      `${fixed(figures.deltaFew.median)} ms (worst ${fixed(figures.deltaFew.worst)})`,
    );
    row(
      `delta to paint, ${MANY} rows`,
      `${fixed(figures.deltaMany.median)} ms (worst ${fixed(figures.deltaMany.worst)})`,
    );
    row(
      `Settings tab, ${MANY} rows`,
      `${fixed(figures.settingsMs)} ms (Live back ${fixed(figures.liveMs)} ms)`,
    );
    if (figures.paced)
      row(
        `${MANY} utterances at 10/s`,
        `${fixed(figures.paced.deliveryS, 1)} s to deliver, ${figures.paced.drawn} rows drawn at the last, all ${fixed(figures.paced.lagMs)} ms after`,
      );
    const mem = (m) => `${fixed(m.pss)} MB (JS heap ${fixed(m.heap, 1)} MB)`;
    row(
      "renderer memory",
      `${mem(figures.memoryBefore)} / ${mem(figures.memoryMany)} / cleared ${mem(figures.memoryCleared)}`,
    );
  }
  console.log(
    ["| size | figure | value |", "|---|---|---|", ...lines].join("\n"),
  );
} finally {
  await browser.close();
  await server.close();
}

// The live view's run, the same in Chromium (chromium.mjs) and in the shipped window
// (window.mjs): each gives a driver for one page at one size, this module takes the figures and
// prints them. Events are the page's own realtime events ({channel, kind, segmentId, ...}); the
// window's driver has its Realtime peer send them as the server's events.
//
// A driver has:
//   evaluate(fn, arg)     the page's value of fn(arg), promises awaited
//   emit(events)          the events sent to the page; resolves with Date.now() at the sending
//   click(css)            a click on the element, as a person's
//   startSession()        Start pressed, both channels listening
//   levels(on)            both channels sending level events (20 a second each) or not
//   cpuGroups             {name: () => pids}: the processes whose share of a core is told
//   memory()              {pss, heap} in MB after a garbage collection (heap null when unknown)
import { readFileSync } from "node:fs";

import { cpuSharesDuring } from "./processes.mjs";

export const FEW = 40;
const WINDOW_MS = 5000;
const DELTAS = 10;
const CHANNELS = ["microphone", "system"];

const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** The four events of one utterance: its first words, the speech, its translation. */
export function utterance(
  index,
  text = `Utterance number ${index} of the bench.`,
) {
  const channel = CHANNELS[index % 2];
  const segmentId = `u${index}`;
  return [
    { channel, kind: "input_transcript_delta", segmentId, delta: "Utterance " },
    { channel, kind: "input_transcript_completed", segmentId, text },
    { channel, kind: "output_transcript_delta", segmentId, delta: "Äußerung " },
    {
      channel,
      kind: "output_transcript_completed",
      segmentId,
      text: `Äußerung Nummer ${index} der Messung.`,
    },
  ];
}

/** Utterances `from` to `to` sent in batches of 100, each batch waited for until drawn. */
export async function fillRows(driver, from, to) {
  const before = await driver.evaluate(() => window.__liveBench.rows());
  for (let start = from; start < to; start += 100) {
    const end = Math.min(to, start + 100);
    const batch = [];
    for (let index = start; index < end; index += 1)
      batch.push(...utterance(index));
    await driver.emit(batch);
    await driver.evaluate(
      (count) => window.__liveBench.rowsPaintedAt(count),
      before + end - from,
    );
  }
}

/** Clear pressed, the rows gone; memory then, and how many of three sampled rows outlived it. */
export async function clearRows(driver) {
  await driver.evaluate(() => window.__liveBench.watchRows());
  await driver.click('button[aria-label="Clear transcript"]');
  await driver.evaluate(() => window.__liveBench.rowsPaintedAt(0));
  const memory = await driver.memory();
  return {
    ...memory,
    rowsAlive: await driver.evaluate(() => window.__liveBench.rowsAlive()),
  };
}

/**
 * The figures of one page: idle, levels at FEW rows, a delta's paint, the rows taken to `many`
 * (paced at 10 a second when `paced`, else in batches), levels and a delta again, the Settings
 * tab, memory before the rows, with them and after Clear.
 */
export async function runScenario(driver, { size, many, paced }) {
  const evaluate = (fn, arg) => driver.evaluate(fn, arg);
  const frames = async () => {
    const { shares, result } = await cpuSharesDuring(driver.cpuGroups, () =>
      evaluate((ms) => window.__liveBench.frames(ms), WINDOW_MS),
    );
    return { ...result, shares };
  };
  // A new utterance's first words, then DELTAS more words one at a time: event to paint of each.
  let deltaSegment = 0;
  const deltaToPaint = async () => {
    const segmentId = `d${(deltaSegment += 1)}`;
    const times = [];
    let text = "Delta";
    const words = (delta) => ({
      channel: "microphone",
      kind: "input_transcript_delta",
      segmentId,
      delta,
    });
    await driver.emit([words(text)]);
    await evaluate((expected) => window.__liveBench.paintedAt(expected), text);
    for (let index = 0; index < DELTAS; index += 1) {
      const word = ` w${segmentId}x${index}`;
      text += word;
      await evaluate((expected) => window.__liveBench.watch(expected), text);
      const sent = await driver.emit([words(word)]);
      times.push((await evaluate(() => window.__liveBench.watched)) - sent);
    }
    await driver.emit([
      {
        channel: "microphone",
        kind: "input_transcript_completed",
        segmentId,
        text,
      },
      {
        channel: "microphone",
        kind: "output_transcript_completed",
        segmentId,
        text: "Übersetzt.",
      },
    ]);
    return { median: median(times), worst: Math.max(...times) };
  };

  const figures = { size };
  figures.idle = await frames();
  figures.memoryBefore = await driver.memory();
  await driver.startSession();
  await driver.levels(true);
  await fillRows(driver, 0, FEW);
  figures.levelsFew = await frames();
  figures.deltaFew = await deltaToPaint();
  if (paced) {
    const start = performance.now();
    for (let index = FEW; index < many - 1; index += 1) {
      const due = start + (index - FEW) * 100;
      if (performance.now() < due)
        await new Promise((resolve) =>
          setTimeout(resolve, due - performance.now()),
        );
      await driver.emit(utterance(index));
    }
    const sent = await driver.emit(utterance(many - 1));
    figures.paced = await evaluate(
      (count) =>
        window.__liveBench.afterPaint().then(() => {
          const drawn = window.__liveBench.rows();
          return window.__liveBench
            .rowsPaintedAt(count)
            .then((end) => ({ drawn, end }));
        }),
      many + deltaSegment,
    );
    figures.paced.lagMs = figures.paced.end - sent;
    figures.paced.deliveryS = (performance.now() - start) / 1000;
  } else {
    await fillRows(driver, FEW, many);
  }
  figures.levelsMany = await frames();
  figures.deltaMany = await deltaToPaint();
  figures.settingsMs = await evaluate(() =>
    window.__liveBench.switchTab("Settings"),
  );
  figures.liveMs = await evaluate(() => window.__liveBench.switchTab("Live"));
  await driver.levels(false);
  figures.memoryMany = await driver.memory();
  figures.memoryCleared = await clearRows(driver);
  return figures;
}

const fixed = (value, digits = 0) =>
  value === undefined || value === null ? "-" : value.toFixed(digits);

/** One table of every page's figures, with the load average when it was printed. */
export function printTable(results, { many, memoryOf }) {
  const lines = [];
  for (const figures of results) {
    const row = (name, value) =>
      lines.push(`| ${figures.size} | ${name} | ${value} |`);
    const framesText = (run) =>
      `${fixed(run.fps, 1)} fps (worst ${fixed(run.worstMs)} ms, ${fixed(run.levelsPerS)} level updates/s), ${Object.entries(
        run.shares,
      )
        .map(([name, share]) => `${name} ${fixed(share * 100)} %`)
        .join(", ")}`;
    const delta = (run) =>
      `${fixed(run.median)} ms (worst ${fixed(run.worst)})`;
    row("idle workspace", framesText(figures.idle));
    row(`levels, ${FEW} rows`, framesText(figures.levelsFew));
    row(`levels, ${many} rows`, framesText(figures.levelsMany));
    row(`delta to paint, ${FEW} rows`, delta(figures.deltaFew));
    row(`delta to paint, ${many} rows`, delta(figures.deltaMany));
    row(
      `Settings tab, ${many} rows`,
      `${fixed(figures.settingsMs)} ms (Live back ${fixed(figures.liveMs)} ms)`,
    );
    if (figures.paced)
      row(
        `${many} utterances at 10/s`,
        `${fixed(figures.paced.deliveryS, 1)} s to deliver, ${figures.paced.drawn} rows drawn at the last, all ${fixed(figures.paced.lagMs)} ms after`,
      );
    const mem = (m) =>
      m.heap === null
        ? `${fixed(m.pss)} MB`
        : `${fixed(m.pss)} MB (JS heap ${fixed(m.heap, 1)} MB)`;
    row(
      `${memoryOf} memory before rows / ${many} rows / after Clear`,
      `${mem(figures.memoryBefore)} / ${mem(figures.memoryMany)} / ${mem(figures.memoryCleared)}, ${figures.memoryCleared.rowsAlive} of 3 sampled rows still alive`,
    );
  }
  console.log(
    [
      "| size | figure | value |",
      "|---|---|---|",
      ...lines,
      "",
      `load average at the end: ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`,
    ].join("\n"),
  );
}

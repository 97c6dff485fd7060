// What the shipped window's web process keeps after Clear, round after round: a session started,
// then each round the rows added and taken away; memory (after a garbage collection) with the
// rows, after they went, and again after a wait. Memory the engine keeps and reuses stays level
// from round to round; rows that something keeps alive make it climb. `--kind` says what a
// round adds:
//   page    2000 utterances (8000 events) in batches, then Clear; and how many of three sampled
//           rows outlived Clear
//   events  as many events, all deltas, into one row per 100 utterances, then Clear
//   plain   2000 copies of a real row's markup in a plain element (no events, no React), removed
// Run by hand under scripts/with-test-services.sh (README.md).
import { parseArgs } from "node:util";

import { clearRows, fillRows, utterance } from "./scenario.mjs";
import { HARNESS, openWindow } from "./window_driver.mjs";

const { values: options } = parseArgs({
  options: {
    harness: { type: "string", default: HARNESS },
    size: { type: "string", default: "860x680" },
    kind: { type: "string", default: "page" },
    rounds: { type: "string", default: "3" },
    rows: { type: "string", default: "2000" },
    "wait-s": { type: "string", default: "30" },
  },
});
const rows = Number(options.rows);
const fixed = (value) => value.toFixed(0);

async function addEvents(driver, round) {
  for (let row = 0; row < rows / 100; row += 1) {
    const segmentId = `r${round}x${row}`;
    const events = [];
    for (let index = 0; index < 400; index += 1)
      events.push({
        channel: "microphone",
        kind: "input_transcript_delta",
        segmentId,
        delta: `w${index} `,
      });
    events.push(utterance(0)[3]);
    events.at(-1).segmentId = segmentId;
    await driver.emit(events);
    await driver.evaluate(
      (count) => window.__liveBench.rowsPaintedAt(count),
      row + 1,
    );
  }
}

// The plain element's rows, made from a row the page drew.
async function addPlain(driver, round) {
  await driver.evaluate(
    ([count, first]) => {
      const template = window.__liveBench.template;
      const box = document.createElement("div");
      box.id = "plain-rows";
      for (let index = 0; index < count; index += 1)
        box.insertAdjacentHTML(
          "beforeend",
          template.replaceAll(" 0 ", ` ${first + index} `),
        );
      document.querySelector(".transcript-scroll").append(box);
      return window.__liveBench.afterPaint();
    },
    [rows, round * rows],
  );
}

const driver = await openWindow(options.size, options.harness);
try {
  await driver.startSession();
  if (options.kind === "plain") {
    await fillRows(driver, 0, 1);
    await driver.evaluate(() => {
      window.__liveBench.template =
        document.querySelector(".transcript-row").outerHTML;
    });
    await clearRows(driver);
  }
  console.log(
    [
      `| round | before | with the rows | after | ${options["wait-s"]} s later | sampled rows alive |`,
      "|---|---|---|---|---|---|",
    ].join("\n"),
  );
  for (let round = 0; round < Number(options.rounds); round += 1) {
    const before = await driver.memory();
    if (options.kind === "page")
      await fillRows(driver, round * rows, (round + 1) * rows);
    else if (options.kind === "events") await addEvents(driver, round);
    else await addPlain(driver, round);
    const full = await driver.memory();
    let after;
    if (options.kind === "plain") {
      await driver.evaluate(() => {
        document.getElementById("plain-rows").remove();
        return window.__liveBench.afterPaint();
      });
      after = await driver.memory();
    } else {
      after = await clearRows(driver);
    }
    await new Promise((resolve) =>
      setTimeout(resolve, Number(options["wait-s"]) * 1000),
    );
    const later = await driver.memory();
    console.log(
      `| ${round + 1} | ${fixed(before.pss)} MB | ${fixed(full.pss)} MB | ${fixed(after.pss)} MB | ${fixed(later.pss)} MB | ${after.rowsAlive === undefined ? "-" : `${after.rowsAlive} of 3`} |`,
    );
  }
} finally {
  await driver.close();
}

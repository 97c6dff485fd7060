// A running two-channel session at a real pace in the shipped window, beside a bare window drawing
// the same motion. The window's microphone transcribes and its system audio translates with
// playback; both channels' levels come from the tone the harness plays (the native side sends
// at most 20 level events a second per channel); from the local Realtime peer each channel gets
// an utterance every 5 s, its words one by one over 2 s and then its completion, the system
// channel's with its translation word by word and a second of translated speech. No probe runs
// in the page. Each minute (`--interval-s`): the web process's and the application's share of a
// core, the rows, the web process's memory (PSS, no collection forced) and the frames the X
// server saw drawn (live_view_damage_frames: the window's counted by its harness, inside the
// private network where its display is). Then the bare window
// (bare_window.cpp showing bare_motion.html): the two level bars and rows in the workspace's
// look growing at the same pace, each change followed by the same smooth scroll to the end.
// Run by hand under scripts/with-test-services.sh with a display (README.md).
import { spawn } from "node:child_process";
import { loadavg } from "node:os";
import { parseArgs } from "node:util";

import { commandLine, cpuSeconds, descendants, pssMb } from "./processes.mjs";
import { utterance } from "./scenario.mjs";
import { HARNESS, openWindow } from "./window_driver.mjs";

const { values: options } = parseArgs({
  options: {
    harness: { type: "string", default: HARNESS },
    bare: {
      type: "string",
      default: "build/release/tests/bench/live_view_bare_window",
    },
    frames: {
      type: "string",
      default: "build/release/tests/bench/live_view_damage_frames",
    },
    size: { type: "string", default: "860x680" },
    minutes: { type: "string", default: "10" },
    "interval-s": { type: "string", default: "60" },
    // Rows in the transcript before the paced run, to see whether the cost grows with them.
    prefill: { type: "string", default: "0" },
    only: { type: "string", default: "both" }, // window, bare or both
    // Without the utterances: the levels alone; without the translated speech.
    "levels-only": { type: "boolean", default: false },
    "no-speech": { type: "boolean", default: false },
    // A stylesheet added to the shipped window's page first: a change of look tried without a
    // build.
    css: { type: "string", default: "" },
    // The same for the bare window: a stylesheet added to its page, and its scroll's behaviour.
    "bare-css": { type: "string", default: "" },
    "bare-scroll": { type: "string", default: "smooth" },
  },
});

const PERIOD_MS = 5000;
const WORD_MS = 250;
const SPEECH = "so what we would like to do next is".split(" ");
const TRANSLATION = "also was wir als nächstes gern tun wollen".split(" ");
const SPEECH_MS = 1000;
const AUDIO_CHUNK_MS = 100;
// 16-bit mono PCM at 24 kHz: a quiet 220 Hz tone.
const AUDIO_CHUNK = (() => {
  const samples = (24000 * AUDIO_CHUNK_MS) / 1000;
  const pcm = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i += 1)
    pcm.writeInt16LE(
      Math.round(2000 * Math.sin((2 * Math.PI * 220 * i) / 24000)),
      i * 2,
    );
  return pcm.toString("base64");
})();
const TICK_MS = 25; // the bare window's events: 40 a second, the two channels' levels together

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const webProcesses = (root) => () =>
  descendants(root).filter((pid) =>
    commandLine(pid)[0].endsWith("WebKitWebProcess"),
  );
const percent = (share) => `${(share * 100).toFixed(0)} %`;
const load = () => loadavg()[0].toFixed(1);

/** The frames drawn on this display over `seconds`, from its damage reports (damage_frames.cpp). */
function damageFrames(seconds) {
  return new Promise((resolve, reject) => {
    const counter = spawn(options.frames, [String(seconds)], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    let text = "";
    counter.stdout.on("data", (chunk) => (text += chunk));
    counter.on("error", reject);
    counter.on("exit", () => resolve(JSON.parse(text)));
  });
}

/**
 * Rows of the table every interval for `minutes`: [minute, shares..., rows, web MB, frames a
 * second and the longest time between two frames, load]. `groups` {name: () => pids}; `rows()`
 * the rows at that moment; `frames(seconds)` counts the frames drawn over the interval.
 */
async function sample(groups, rows, web, frames) {
  const lines = [];
  const intervalMs = Number(options["interval-s"]) * 1000;
  const count = Math.round((Number(options.minutes) * 60_000) / intervalMs);
  const names = Object.keys(groups);
  console.log(
    `| minute | ${names.join(" | ")} | rows | web process memory | frames/s (longest gap) | load |`,
  );
  console.log(`|---|${names.map(() => "---|").join("")}---|---|---|---|`);
  let before = names.map((name) => cpuSeconds(groups[name]()));
  let wall = performance.now();
  for (let index = 1; index <= count; index += 1) {
    const drawn = await frames(intervalMs / 1000);
    const now = performance.now();
    const after = names.map((name) => cpuSeconds(groups[name]()));
    const shares = after.map(
      (seconds, at) => (seconds - before[at]) / ((now - wall) / 1000),
    );
    before = after;
    wall = now;
    const drawing = `${(drawn.frames / drawn.seconds).toFixed(1)} (${drawn.longest_gap_ms.toFixed(0)} ms)`;
    const line = `| ${((index * intervalMs) / 60_000).toFixed(1)} | ${shares.map(percent).join(" | ")} | ${await rows()} | ${pssMb(web()).toFixed(0)} MB | ${drawing} | ${load()} |`;
    console.log(line);
    lines.push(shares);
  }
  const mean = names.map(
    (_, at) =>
      lines.reduce((sum, shares) => sum + shares[at], 0) / lines.length,
  );
  console.log(
    `mean: ${names.map((name, at) => `${name} ${percent(mean[at])}`).join(", ")}`,
  );
}

/** The server's frames of utterance `index` on a channel, each at its time in ms from the start. */
function utteranceFrames(index, translating) {
  const id = `s${index}`;
  const frame = (type, members) =>
    JSON.stringify({ type, item_id: id, ...members });
  const frames = [];
  SPEECH.forEach((word, at) => {
    const delta = at === 0 ? word : ` ${word}`;
    frames.push([
      at * WORD_MS,
      frame("session.input_transcript.delta", { delta }),
    ]);
    if (translating) {
      const translated = at === 0 ? TRANSLATION[at] : ` ${TRANSLATION[at]}`;
      frames.push([
        at * WORD_MS,
        frame("session.output_transcript.delta", { delta: translated }),
      ]);
    }
  });
  const end = SPEECH.length * WORD_MS;
  frames.push([
    end,
    frame("session.input_transcript.completed", {
      transcript: SPEECH.join(" "),
    }),
  ]);
  if (translating && !options["no-speech"])
    for (let at = 0; at < SPEECH_MS; at += AUDIO_CHUNK_MS)
      frames.push([
        at,
        frame("session.output_audio.delta", { delta: AUDIO_CHUNK }),
      ]);
  if (translating)
    frames.push([
      end,
      frame("session.output_transcript.completed", {
        transcript: TRANSLATION.join(" "),
      }),
    ]);
  return frames.sort((a, b) => a[0] - b[0]);
}

/** Utterances on the channels in turn until `stopped()`: each channel one every period. */
async function pace(driver, connections, stopped) {
  const sendAll = async ({ connection, translating }, index, startMs) => {
    for (const [at, text] of utteranceFrames(index, translating)) {
      await sleep(Math.max(0, startMs + at - performance.now()));
      await driver.send(connection, [text]);
    }
  };
  const started = performance.now();
  const running = [];
  for (let index = 0; ; index += 1) {
    const startMs = started + (index * PERIOD_MS) / connections.length;
    await sleep(Math.max(0, startMs - performance.now()));
    if (stopped()) break;
    running.push(
      sendAll(connections[index % connections.length], index, startMs),
    );
  }
  await Promise.all(running);
}

async function windowRun() {
  const driver = await openWindow(options.size, options.harness, {
    probes: false,
  });
  try {
    if (options.css) await driver.addStyle(options.css);
    await driver.click('[data-testid="microphone-mode-transcribe"]');
    const targets = await driver.startSession();
    const translation = targets.findIndex((target) =>
      target.includes("translations"),
    );
    if (translation < 0) throw new Error(`no translating channel: ${targets}`);
    const connections = [
      { connection: 1 - translation, translating: false },
      { connection: translation, translating: true },
    ];
    const rows = () =>
      driver.evaluate(
        () => document.querySelectorAll(".transcript-row").length,
      );
    const prefill = Number(options.prefill);
    for (let start = 0; start < prefill; start += 100) {
      const batch = [];
      for (
        let index = start;
        index < Math.min(prefill, start + 100);
        index += 1
      )
        batch.push(...utterance(index));
      await driver.emit(batch);
    }
    while ((await rows()) < prefill) await sleep(200);
    await driver.levels(true);
    let stopped = false;
    const pacing = options["levels-only"]
      ? Promise.resolve()
      : pace(driver, connections, () => stopped);
    await sleep(5000);
    const web = webProcesses(driver.app);
    console.log(
      `\nshipped window ${options.size}, ${prefill} rows before, ${new Date().toISOString()}, load ${load()}`,
    );
    await sample(
      { "web process": web, application: () => [driver.app] },
      rows,
      web,
      driver.frames,
    );
    stopped = true;
    await pacing;
  } finally {
    await driver.close();
  }
}

async function bareRun() {
  const page = new URL("./bare_motion.html", import.meta.url);
  const ticks = (ms) => String(ms / TICK_MS);
  page.search = new URLSearchParams({
    periodTicks: ticks(PERIOD_MS),
    wordTicks: ticks(WORD_MS),
    translatedChannel: "1",
    speech: SPEECH.join(" "),
    translation: TRANSLATION.join(" "),
    prefill: options.prefill,
    utterances: options["levels-only"] ? "0" : "1",
    css: options["bare-css"],
    scroll: options["bare-scroll"],
  }).toString();
  // A session bus of its own, as the shipped window has: with one, the engine keeps its
  // accessibility tree up to date.
  const window = spawn(
    "dbus-run-session",
    ["--", options.bare, page.href, String(TICK_MS)],
    {
      stdio: ["ignore", "ignore", "inherit"],
      detached: true,
    },
  );
  try {
    await sleep(5000);
    const web = webProcesses(window.pid);
    if (web().length === 0)
      throw new Error("the bare window has no web process");
    const started = performance.now();
    // Two rows every period, counted rather than asked: the bare window has no inspector.
    const rows = async () =>
      Number(options.prefill) +
      (options["levels-only"]
        ? 0
        : Math.floor(((performance.now() - started + 5000) / PERIOD_MS) * 2));
    console.log(
      `\nbare window, ${options.prefill} rows before, ${new Date().toISOString()}, load ${load()}`,
    );
    await sample({ "web process": web }, rows, web, damageFrames);
  } finally {
    // The whole group: the session bus and the accessibility bus outlive dbus-run-session.
    process.kill(-window.pid);
  }
}

if (options.only !== "bare") await windowRun();
if (options.only !== "window") await bareRun();

// The driver of scenario.mjs for the shipped window: one window at one size, started by
// live_view_window (window_harness.cpp), which this drives a JSON line at a time. Both channels'
// level events come from a tone played into the test sound server's microphone and speakers;
// the transcript events from the local Realtime peer. Needs scripts/with-test-services.sh.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { createInterface } from "node:readline";

import { commandLine, descendants, pssMb } from "./processes.mjs";

export const HARNESS = "build/release/tests/bench/live_view_window";
const probes = readFileSync(new URL("./probes.js", import.meta.url), "utf8");
// Each channel has a peer connection of its own, in the order the channels connected: which is
// which does not matter to the figures.
const CONNECTION = { microphone: 0, system: 1 };
const LIMIT_MS = 300_000;
// How long after its end a frame count is asked for: it has written its line by then.
const COUNT_END_MS = 300;

/** The server's event for one of the page's transcript events. */
function serverEvent({ kind, segmentId, delta, text }) {
  const [stream, , stage] = kind.split("_");
  const body = stage === "delta" ? { delta } : { transcript: text };
  return JSON.stringify({
    type: `session.${stream}_transcript.${stage}`,
    item_id: segmentId,
    ...body,
  });
}

/**
 * The window at `size` ("860x680"), signed in, on the Live tab, with the probes in its page
 * unless `probes` is false.
 */
export async function openWindow(
  size,
  harnessPath = HARNESS,
  { probes: withProbes = true } = {},
) {
  const harness = spawn(harnessPath, [size], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = createInterface({ input: harness.stdout })[
    Symbol.asyncIterator
  ]();
  const next = async () => {
    const { value, done } = await lines.next();
    if (done) throw new Error("the window's harness ended");
    return JSON.parse(value);
  };
  const { app } = await next();
  const ask = async (command) => {
    harness.stdin.write(`${JSON.stringify(command)}\n`);
    const reply = await next();
    if (!reply.ok) throw new Error(reply.error);
    return reply.value;
  };
  const webProcess = () =>
    descendants(app).filter((pid) =>
      commandLine(pid)[0].endsWith("WebKitWebProcess"),
    );
  const evaluate = (fn, arg) =>
    ask({
      op: "eval",
      expression: `(${fn})(${JSON.stringify(arg) ?? ""})`,
      limitMs: LIMIT_MS,
    });
  if (withProbes) await ask({ op: "run", source: probes });
  return {
    app,
    evaluate,
    emit: async (events) => {
      const sent = Date.now();
      for (const [channel, connection] of Object.entries(CONNECTION)) {
        const texts = events
          .filter((event) => event.channel === channel)
          .map(serverEvent);
        if (texts.length) await ask({ op: "send", connection, texts });
      }
      return sent;
    },
    /**
     * A stylesheet added to the page, to try a change of look without a build. A constructed
     * one: the page's content policy refuses the rules of a `<style>` element.
     */
    addStyle: (css) =>
      evaluate((text) => {
        const sheet = new CSSStyleSheet();
        sheet.replaceSync(text);
        document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
        return true;
      }, css),
    click: (css) =>
      ask({
        op: "click",
        expression: `document.querySelector(${JSON.stringify(css)})`,
      }),
    /** Resolves with each peer connection's request target, in connection order. */
    startSession: async () => {
      const targets = await ask({ op: "session" });
      await evaluate(
        () =>
          new Promise((resolve) => {
            const check = () =>
              [...document.querySelectorAll(".channel-status")].filter(
                (node) => node.textContent.trim() === "Live",
              ).length === 2
                ? resolve(true)
                : setTimeout(check, 50);
            check();
          }),
      );
      return targets;
    },
    levels: (on) => ask({ op: "levels", on }),
    /**
     * The frames the window's display shows over `seconds` (damage_frames.cpp). The count is
     * asked for once it is over, so that the harness answers the ops sent meanwhile.
     */
    frames: async (seconds) => {
      await ask({ op: "frames", seconds });
      await new Promise((resolve) =>
        setTimeout(resolve, seconds * 1000 + COUNT_END_MS),
      );
      return ask({ op: "frames" });
    },
    /** Frames as the server sends them, on peer connection `connection`. */
    send: (connection, texts) => ask({ op: "send", connection, texts }),
    cpuGroups: { "web process": webProcess },
    memory: async () => {
      await ask({ op: "gc" });
      await new Promise((resolve) => setTimeout(resolve, 1000));
      return { pss: pssMb(webProcess()), heap: null };
    },
    close: () =>
      new Promise((resolve) => {
        harness.on("exit", resolve);
        harness.stdin.end();
      }),
  };
}

// What the level bars' motion costs the web engine alone: a bare window painting as the shipped
// one (bare_window.cpp, target live_view_bare_window) shows only the two bars (bare_motion.html)
// and gives them level events from its own process, as the shell does. For each case, the web
// process's share of one core over 5 s once 5 s have passed, in `--runs` runs. Run by hand
// under scripts/with-test-services.sh with a display (README.md).
import { spawn } from "node:child_process";
import { loadavg } from "node:os";
import { parseArgs } from "node:util";

import { commandLine, cpuSharesDuring, descendants } from "./processes.mjs";

const { values: options } = parseArgs({
  options: {
    window: {
      type: "string",
      default: "build/release/tests/bench/live_view_bare_window",
    },
    runs: { type: "string", default: "2" },
  },
});
const page = new URL("./bare_motion.html", import.meta.url);
const CASES = [
  { name: "no level events", tickMs: 0, transition: true },
  {
    name: "37 level events a second (both channels), 80 ms transition",
    tickMs: 27,
    transition: true,
  },
  { name: "the same without the transition", tickMs: 27, transition: false },
  {
    name: "18 level events a second, 80 ms transition",
    tickMs: 55,
    transition: true,
  },
];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function webProcessShare({ tickMs, transition }) {
  const url = new URL(page);
  if (!transition) url.searchParams.set("transition", "none");
  const window = spawn(options.window, [url.href, String(tickMs)], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  try {
    await sleep(5000);
    const webProcess = () =>
      descendants(window.pid).filter((pid) =>
        commandLine(pid)[0].endsWith("WebKitWebProcess"),
      );
    if (webProcess().length === 0)
      throw new Error("the bare window has no web process");
    const { shares } = await cpuSharesDuring({ web: webProcess }, () =>
      sleep(5000),
    );
    return shares.web;
  } finally {
    window.kill();
  }
}

console.log(`load average ${loadavg()[0].toFixed(1)}`);
console.log("| case | web process, share of one core |");
console.log("|---|---|");
for (const entry of CASES) {
  const shares = [];
  for (let run = 0; run < Number(options.runs); run++)
    shares.push(await webProcessShare(entry));
  console.log(
    `| ${entry.name} | ${shares.map((share) => `${(share * 100).toFixed(0)} %`).join(", ")} |`,
  );
}
console.log(`load average ${loadavg()[0].toFixed(1)}`);

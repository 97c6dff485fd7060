// The shipped window's web-process CPU while a session runs, with no probe running in the page:
// in silence, then with both channels' levels flowing over 40 rows, twice 5 s each after the
// rows have settled. `--css` adds a stylesheet to the page first, to try a change of look
// without a build. Run by hand under scripts/with-test-services.sh (README.md).
import { parseArgs } from "node:util";

import { cpuSharesDuring } from "./processes.mjs";
import { fillRows } from "./scenario.mjs";
import { HARNESS, openWindow } from "./window_driver.mjs";

const { values: options } = parseArgs({
  options: {
    harness: { type: "string", default: HARNESS },
    size: { type: "string", default: "860x680" },
    css: { type: "string", default: "" },
  },
});
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const driver = await openWindow(options.size, options.harness);
try {
  if (options.css) await driver.addStyle(options.css);
  const share = async () => {
    const { shares } = await cpuSharesDuring(driver.cpuGroups, () =>
      sleep(5000),
    );
    return `${(shares["web process"] * 100).toFixed(0)} %`;
  };
  await driver.startSession();
  console.log(`session, silence: ${await share()}`);
  await driver.levels(true);
  await fillRows(driver, 0, 40);
  await sleep(5000);
  console.log(`levels, 40 rows: ${await share()}, ${await share()}`);
} finally {
  await driver.close();
}

// The live view's figures in the shipped window (WebKitGTK, painting as the shell chooses) against
// the local Realtime peer, one window per size (window_driver.mjs). Run by hand under
// scripts/with-test-services.sh (README.md); prints one table.
import { parseArgs } from "node:util";

import { printTable, runScenario } from "./scenario.mjs";
import { HARNESS, openWindow } from "./window_driver.mjs";

const { values: options } = parseArgs({
  options: {
    harness: { type: "string", default: HARNESS },
    sizes: { type: "string", default: "860x680,640x560" },
    paced: { type: "string", default: "860x680" },
    rows: { type: "string", default: "2000" },
  },
});

const many = Number(options.rows);
const results = [];
for (const size of options.sizes.split(",")) {
  const driver = await openWindow(size, options.harness);
  try {
    results.push(
      await runScenario(driver, { size, many, paced: size === options.paced }),
    );
  } finally {
    await driver.close();
  }
}
printTable(results, { many, memoryOf: "web process" });

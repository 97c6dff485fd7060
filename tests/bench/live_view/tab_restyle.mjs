// What a tab switch at 2000 rows costs the shipped window's engine, piece by piece: the live
// panel made inert (as an inactive panel is) and hidden, each alone, then the same with the
// transcript's blocks skipped (content-visibility: hidden) or its list out of the layout
// (display: none), and as many plain elements as the panel holds made inert. Each figure is the
// time to style and lay out, then to the next frame drawn, in ms. Run by hand under
// scripts/with-test-services.sh (README.md).
import { loadavg } from "node:os";
import { parseArgs } from "node:util";

import { fillRows } from "./scenario.mjs";
import { HARNESS, openWindow } from "./window_driver.mjs";

const { values: options } = parseArgs({
  options: {
    harness: { type: "string", default: HARNESS },
    size: { type: "string", default: "860x680" },
    rows: { type: "string", default: "2000" },
  },
});

const driver = await openWindow(options.size, options.harness);
try {
  await driver.startSession();
  await fillRows(driver, 0, Number(options.rows));
  const figures = await driver.evaluate(async () => {
    const frame = () =>
      new Promise((resolve) =>
        requestAnimationFrame(() => setTimeout(resolve, 0)),
      );
    const timed = async (change, undo) => {
      await frame();
      await frame();
      const start = performance.now();
      change();
      void document.body.offsetHeight;
      const styled = performance.now() - start;
      await frame();
      const drawn = performance.now() - start;
      undo();
      await frame();
      await frame();
      return `${styled.toFixed(0)} / ${drawn.toFixed(0)}`;
    };
    const inert = (element) =>
      timed(
        () => (element.inert = true),
        () => (element.inert = false),
      );
    const panel = document.querySelector('[data-tabs-content="live"]');
    const blocks = [...panel.querySelectorAll(".transcript-block")];
    const list = blocks[0].parentElement;
    const result = {
      "elements in the live panel": panel.querySelectorAll("*").length,
    };
    result["panel inert"] = await inert(panel);
    result["panel hidden"] = await timed(
      () => (panel.style.visibility = "hidden"),
      () => (panel.style.visibility = ""),
    );
    blocks.forEach((block) => (block.style.contentVisibility = "hidden"));
    result["panel inert, every block skipped"] = await inert(panel);
    blocks.forEach((block) => (block.style.contentVisibility = ""));
    list.style.display = "none";
    result["panel inert, the list not displayed"] = await inert(panel);
    list.style.display = "";
    const plain = document.createElement("div");
    plain.innerHTML =
      "<div><span></span><span></span><p></p><div></div><div></div></div>".repeat(
        Math.round(result["elements in the live panel"] / 6),
      );
    panel.parentElement.append(plain);
    result["as many plain elements inert"] = await inert(plain);
    plain.remove();
    return result;
  });
  for (const [name, value] of Object.entries(figures))
    console.log(`${name}: ${value}`);
  console.log(
    `load average: ${loadavg()
      .map((v) => v.toFixed(1))
      .join(" ")}`,
  );
} finally {
  await driver.close();
}

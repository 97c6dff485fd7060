// Measurements taken inside the page, shared by the window's and Chromium's runs: evaluated once
// in the page, they define window.__liveBench. Moments are Date.now(), the wall clock the bench
// reads too when it sends an event from outside the page.
(() => {
  if (window.__liveBench) return;
  const afterPaint = () =>
    new Promise((resolve) =>
      requestAnimationFrame(() => {
        // A message posted from an animation frame is delivered once that frame is drawn.
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve(Date.now());
        channel.port2.postMessage(null);
      }),
    );
  const rows = () => document.querySelectorAll(".transcript-row").length;
  const textOnPage = (text) =>
    [...document.querySelectorAll(".transcript-row .transcript-original")].some(
      (node) => node.textContent.includes(text),
    );

  window.__liveBench = {
    rows,
    afterPaint,
    /**
     * Animation frames per second over `ms`, the longest gap between two frames, and the level
     * bars' updates per second (both channels together).
     */
    frames(ms) {
      return new Promise((resolve) => {
        let count = 0;
        let last = 0;
        let worst = 0;
        let levels = 0;
        const watcher = new MutationObserver((changes) => {
          levels += changes.filter((change) =>
            change.target.classList.contains("audio-level"),
          ).length;
        });
        watcher.observe(document.body, {
          subtree: true,
          attributeFilter: ["aria-label"],
        });
        const start = performance.now();
        const tick = (now) => {
          if (last) worst = Math.max(worst, now - last);
          last = now;
          if (now - start >= ms) {
            watcher.disconnect();
            const seconds = (now - start) / 1000;
            resolve({
              fps: count / seconds,
              worstMs: worst,
              levelsPerS: levels / seconds,
            });
            return;
          }
          count += 1;
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      });
    },
    /** Resolves with the moment `text` is in a row's original and that frame is drawn. */
    paintedAt(text) {
      return new Promise((resolve) => {
        const check = () => {
          if (textOnPage(text)) {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => resolve(Date.now());
            channel.port2.postMessage(null);
          } else requestAnimationFrame(check);
        };
        check();
      });
    },
    /** Starts waiting for `text` (paintedAt); `watched` is the promise of its moment. */
    watch(text) {
      window.__liveBench.watched = window.__liveBench.paintedAt(text);
    },
    /** Resolves with the moment `count` rows are on the page and drawn. */
    rowsPaintedAt(count) {
      return new Promise((resolve) => {
        const check = () =>
          rows() >= count
            ? afterPaint().then(resolve)
            : requestAnimationFrame(check);
        check();
      });
    },
    /** Clicks a tab and resolves with the milliseconds until its panel is open and drawn. */
    switchTab(name) {
      const tab = [...document.querySelectorAll('[role="tab"]')].find(
        (node) => node.textContent.trim() === name,
      );
      const start = Date.now();
      tab.click();
      return new Promise((resolve) => {
        const check = () => {
          const panel = document.getElementById(
            tab.getAttribute("aria-controls") ?? "",
          );
          const open = panel
            ? panel.getAttribute("data-state") === "open"
            : tab.getAttribute("aria-selected") === "true";
          if (open) afterPaint().then((end) => resolve(end - start));
          else requestAnimationFrame(check);
        };
        check();
      });
    },
    /** Keeps weak references to the first, middle and last rows (rowsAlive counts them). */
    watchRows() {
      const rows = [...document.querySelectorAll(".transcript-row")];
      window.__liveBench.rowRefs = [0, rows.length >> 1, rows.length - 1].map(
        (index) => new WeakRef(rows[index]),
      );
    },
    /** How many of the watched rows are still alive (kept by something after their removal). */
    rowsAlive: () =>
      window.__liveBench.rowRefs.filter((ref) => ref.deref() !== undefined)
        .length,
    jsHeapBytes: () => performance.memory?.usedJSHeapSize ?? null,
  };
})();

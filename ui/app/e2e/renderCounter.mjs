// Counts the renders of the page's components through the hook React reports its commits to
// (the one its developer tools use), installed before the page's scripts. A component's
// renders are filed under its first element: window.__renders.of(selector) lists, for each
// element matching the selector, how often a component owning it rendered since the last
// reset().
export function installRenderCounter() {
  // React's fiber tags and its "performed work" flag, set on a component fiber that rendered.
  const COMPONENT_TAGS = new Set([0, 1, 11, 14, 15]);
  const HOST_TAGS = new Set([5, 26, 27]);
  const PERFORMED_WORK = 1;
  let counts = new WeakMap();

  const firstElement = (fiber) => {
    let node = fiber.child;
    while (node && !HOST_TAGS.has(node.tag)) node = node.child;
    return node?.stateNode ?? null;
  };

  const countCommit = (root) => {
    const pending = [root.current];
    while (pending.length) {
      const fiber = pending.pop();
      if (COMPONENT_TAGS.has(fiber.tag) && fiber.flags & PERFORMED_WORK) {
        const element = firstElement(fiber);
        if (element) counts.set(element, (counts.get(element) ?? 0) + 1);
      }
      // Cleared, so that a fiber left as it was by a later commit is not counted again.
      fiber.flags &= ~PERFORMED_WORK;
      if (fiber.sibling) pending.push(fiber.sibling);
      if (fiber.child) pending.push(fiber.child);
    }
  };

  window.__renders = {
    reset() {
      counts = new WeakMap();
    },
    of(selector) {
      return [...document.querySelectorAll(selector)].map((element) => counts.get(element) ?? 0);
    },
  };
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject: () => 1,
    checkDCE() {},
    onScheduleFiberRoot() {},
    onCommitFiberRoot: (_renderer, root) => countCommit(root),
    onPostCommitFiberRoot() {},
    onCommitFiberUnmount() {},
  };
}

// One resize observer, one window resize listener and one capture-phase scroll listener per
// document serve every open floating layer; updates are coalesced to one run per animation frame.
interface Registry {
  subscribers: Set<() => void>;
  observed: Map<Element, number>;
  observer: ResizeObserver | null;
  frame: number;
  schedule: () => void;
}

const registries = new WeakMap<Document, Registry>();

function createRegistry(doc: Document): Registry {
  const win = doc.defaultView as Window;
  const registry: Registry = {
    subscribers: new Set(),
    observed: new Map(),
    observer: null,
    frame: 0,
    schedule: () => {
      if (registry.frame) return;
      registry.frame = win.requestAnimationFrame(() => {
        registry.frame = 0;
        for (const update of [...registry.subscribers]) update();
      });
    },
  };
  if (typeof ResizeObserver === 'function') registry.observer = new ResizeObserver(registry.schedule);
  win.addEventListener('resize', registry.schedule);
  doc.addEventListener('scroll', registry.schedule, true);
  return registry;
}

function disposeRegistry(doc: Document, registry: Registry) {
  const win = doc.defaultView as Window;
  registry.observer?.disconnect();
  win.removeEventListener('resize', registry.schedule);
  doc.removeEventListener('scroll', registry.schedule, true);
  if (registry.frame) win.cancelAnimationFrame(registry.frame);
  registries.delete(doc);
}

/** Calls `update` (at most once per frame) when the elements or the window change size or anything scrolls. */
export function observeFloating(doc: Document, elements: Element[], update: () => void): () => void {
  const registry = registries.get(doc) ?? createRegistry(doc);
  registries.set(doc, registry);
  registry.subscribers.add(update);
  for (const element of elements) {
    const count = registry.observed.get(element) ?? 0;
    if (count === 0) registry.observer?.observe(element);
    registry.observed.set(element, count + 1);
  }
  return () => {
    registry.subscribers.delete(update);
    for (const element of elements) {
      const count = (registry.observed.get(element) ?? 1) - 1;
      if (count > 0) registry.observed.set(element, count);
      else {
        registry.observed.delete(element);
        registry.observer?.unobserve(element);
      }
    }
    if (registry.subscribers.size === 0) disposeRegistry(doc, registry);
  };
}

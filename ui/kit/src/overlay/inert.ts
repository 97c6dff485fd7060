// Marks what lies beside a modal layer inert and hidden from assistive technology, counted per
// element so nested modals release in any order.
import type { OverlayManager } from './OverlayManager';

const LAYER_ATTRIBUTE = 'data-vui-layer-index';

export const layerIndexOf = (element: Element | null) => {
  const value = element?.getAttribute(LAYER_ATTRIBUTE);
  return value === null || value === undefined ? null : Number(value);
};

export function layerElementOf(node: Node | null): HTMLElement | null {
  const element = node instanceof Element ? node : (node?.parentElement ?? null);
  return element?.closest<HTMLElement>(`[${LAYER_ATTRIBUTE}]`) ?? null;
}

/** Whether `node` lies in a layer stacked above `layer` under the same overlay root. */
export function isInHigherLayer(node: Node | null, layer: HTMLElement | null): boolean {
  if (!layer) return false;
  const other = layerElementOf(node);
  if (!other || other === layer || other.parentElement !== layer.parentElement) return false;
  return (layerIndexOf(other) ?? -1) > (layerIndexOf(layer) ?? -1);
}

export function collectInertTargets(trapped: HTMLElement): Element[] {
  const doc = trapped.ownerDocument;
  const layer = layerElementOf(trapped);
  const overlayRoot = layer?.parentElement?.classList.contains('vui-overlay-root') ? layer.parentElement : null;
  const targets: Element[] = [];
  if (overlayRoot && layer) {
    const own = layerIndexOf(layer) ?? -1;
    for (const child of overlayRoot.children) {
      const index = layerIndexOf(child);
      if (child !== layer && index !== null && index < own) targets.push(child);
    }
  }
  let node: Element | null = overlayRoot ?? layer ?? trapped;
  while (node && node !== doc.body && node.parentElement) {
    for (const sibling of node.parentElement.children) {
      if (sibling !== node) targets.push(sibling);
    }
    node = node.parentElement;
  }
  return targets;
}

export function markInert(manager: OverlayManager, elements: Element[]): () => void {
  for (const element of elements) {
    const mark = manager.inertElements.get(element);
    if (mark) {
      mark.count += 1;
      continue;
    }
    manager.inertElements.set(element, {
      count: 1,
      inert: element.hasAttribute('inert'),
      ariaHidden: element.getAttribute('aria-hidden'),
    });
    element.setAttribute('inert', '');
    element.setAttribute('aria-hidden', 'true');
  }
  let released = false;
  return () => {
    if (released) return;
    released = true;
    for (const element of elements) {
      const mark = manager.inertElements.get(element);
      if (!mark) continue;
      mark.count -= 1;
      if (mark.count > 0) continue;
      manager.inertElements.delete(element);
      element.toggleAttribute('inert', mark.inert);
      if (mark.ariaHidden === null) element.removeAttribute('aria-hidden');
      else element.setAttribute('aria-hidden', mark.ariaHidden);
    }
  };
}

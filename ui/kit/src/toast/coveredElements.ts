// The page's elements a toast covers whole: what its backdrop blur falls on.

const meets = (box: DOMRect, area: DOMRect) =>
  box.right > area.left && box.left < area.right && box.bottom > area.top && box.top < area.bottom;

const within = (box: DOMRect, area: DOMRect) =>
  box.left >= area.left && box.right <= area.right && box.top >= area.top && box.bottom <= area.bottom;

// Not hidden by `display`, `content-visibility` or `visibility` (where the engine can tell).
const shown = (element: HTMLElement) => element.checkVisibility?.({ visibilityProperty: true }) ?? true;

/**
 * The shown elements under `root` that lie wholly inside `area`, each the outermost of its branch,
 * leaving out `skip` (the overlay root, where the toast itself is). Only elements that meet the
 * area are descended into; one without a box of its own (`display: contents`) always is. What the
 * area covers in part is left as it is.
 */
export function coveredElements(area: DOMRect, root: Element, skip: Element | null): HTMLElement[] {
  const found: HTMLElement[] = [];
  const visit = (element: Element) => {
    if (element === skip) return;
    const box = element.getBoundingClientRect();
    const boxless = box.width === 0 && box.height === 0;
    if (!boxless && !meets(box, area)) return;
    if (!boxless && within(box, area)) {
      if (element instanceof HTMLElement && shown(element)) found.push(element);
      return;
    }
    for (const child of element.children) visit(child);
  };
  visit(root);
  return found;
}

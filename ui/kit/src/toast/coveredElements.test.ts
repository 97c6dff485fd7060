import { describe, expect, it } from 'vitest';

import { coveredElements } from './coveredElements';

/** An element with a box at x, y of w by h (none: no box of its own), holding `children`. */
function box(name: string, rect: [number, number, number, number] | null, children: Element[] = []) {
  const element = document.createElement('div');
  element.dataset.name = name;
  const [x, y, w, h] = rect ?? [0, 0, 0, 0];
  element.getBoundingClientRect = () => new DOMRect(x, y, w, h);
  element.append(...children);
  return element;
}

describe('the elements a toast covers', () => {
  it('are the outermost ones wholly inside it, found through those it covers in part', () => {
    const area = new DOMRect(400, 10, 300, 60);
    const root = box(
      'page',
      [0, 0, 800, 600],
      [
        box(
          'navigation',
          [0, 0, 800, 70],
          [
            box('tabs', [20, 20, 200, 30]),
            box('actions', [560, 20, 120, 30], [box('button', [560, 20, 120, 30])]),
            box('contents', null, [box('icon', [650, 25, 20, 20])]),
            box('straddling', [380, 20, 60, 30]),
          ],
        ),
        box('panel', [0, 72, 800, 100], [box('heading', [420, 80, 100, 20])]),
        box('overlay', [0, 0, 800, 600], [box('toast', [400, 10, 300, 60])]),
      ],
    );
    const overlay = root.querySelector('[data-name="overlay"]');
    const names = coveredElements(area, root, overlay).map((element) => element.dataset.name);
    expect(names).toEqual(['actions', 'icon']);
  });
});

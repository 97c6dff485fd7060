import { describe, expect, it } from 'vitest';

import { DEFAULT_Z_INDEX, layerZIndex } from './zIndex';

describe('layerZIndex', () => {
  it.each([
    ['modal', 0, 1000],
    ['modal', 1, 1020],
    ['overlay', 2, 1040],
    ['dropdown', 0, 1010],
    ['dropdown', 1, 1030],
    ['toast', 3, 2147483000],
  ] as const)('%s at index %i is %i', (kind, index, expected) => {
    expect(layerZIndex(DEFAULT_Z_INDEX, kind, index)).toBe(expected);
  });

  it('lifts dropdowns above the largest of the dropdown, modal and overlay bases', () => {
    expect(layerZIndex({ ...DEFAULT_Z_INDEX, dropdown: 5000 }, 'dropdown', 0)).toBe(5010);
    expect(layerZIndex({ ...DEFAULT_Z_INDEX, modal: 3000 }, 'dropdown', 1)).toBe(3030);
  });
});

import { describe, expect, it } from 'vitest';

import { computePlacement, type PlacementInput } from './placement';

const viewport = { left: 0, top: 0, right: 800, bottom: 600 };
const box = (left: number, top: number, width: number, height: number) => ({
  left,
  top,
  right: left + width,
  bottom: top + height,
});

const base: PlacementInput = {
  trigger: box(100, 100, 80, 30),
  content: { width: 200, height: 100 },
  boundary: viewport,
  side: 'bottom',
  align: 'start',
  sideOffset: 8,
  collisionPadding: 8,
  matchTriggerWidth: false,
  avoidCollisions: true,
  rtl: false,
};

describe('computePlacement', () => {
  it.each<
    [
      string,
      Partial<PlacementInput>,
      { left: number; top: number; side: string; transformOrigin: string; width?: number },
    ]
  >([
    ['bottom start', {}, { left: 100, top: 138, side: 'bottom', transformOrigin: 'left top' }],
    ['bottom end', { align: 'end' }, { left: -20 + 8 + 20, top: 138, side: 'bottom', transformOrigin: 'right top' }],
    ['bottom center', { align: 'center' }, { left: 40, top: 138, side: 'bottom', transformOrigin: 'center top' }],
    ['bottom start, right to left', { rtl: true }, { left: 8, top: 138, side: 'bottom', transformOrigin: 'right top' }],
    [
      'bottom end, right to left',
      { rtl: true, align: 'end' },
      { left: 100, top: 138, side: 'bottom', transformOrigin: 'left top' },
    ],
    [
      'bottom flips to top at the bottom edge',
      { trigger: box(100, 500, 80, 30) },
      { left: 100, top: 392, side: 'top', transformOrigin: 'left bottom' },
    ],
    [
      'top flips to bottom at the top edge',
      { side: 'top', trigger: box(100, 20, 80, 30) },
      { left: 100, top: 58, side: 'bottom', transformOrigin: 'left top' },
    ],
    [
      'top end',
      { side: 'top', align: 'end', trigger: box(400, 300, 80, 30) },
      { left: 280, top: 192, side: 'top', transformOrigin: 'right bottom' },
    ],
    [
      'right center',
      { side: 'right', align: 'center' },
      { left: 188, top: 65, side: 'right', transformOrigin: 'left center' },
    ],
    [
      'right flips to left at the right edge',
      { side: 'right', trigger: box(700, 100, 80, 30) },
      { left: 492, top: 100, side: 'left', transformOrigin: 'right top' },
    ],
    [
      'left end',
      { side: 'left', align: 'end', trigger: box(400, 300, 80, 30) },
      { left: 192, top: 230, side: 'left', transformOrigin: 'right bottom' },
    ],
    [
      'clamped at the right edge',
      { trigger: box(700, 100, 80, 30) },
      { left: 592, top: 138, side: 'bottom', transformOrigin: 'left top' },
    ],
    [
      'no flip or clamp without collision avoidance',
      { avoidCollisions: false, trigger: box(700, 550, 80, 30) },
      { left: 700, top: 588, side: 'bottom', transformOrigin: 'left top' },
    ],
    [
      'trigger width matched',
      { matchTriggerWidth: true, content: { width: 50, height: 40 } },
      { left: 100, top: 138, side: 'bottom', transformOrigin: 'left top', width: 80 },
    ],
    [
      'inside a clipping boundary',
      { boundary: box(90, 90, 300, 200) },
      { left: 100, top: 138, side: 'bottom', transformOrigin: 'left top' },
    ],
    [
      'flipped inside a short clipping boundary',
      { boundary: box(0, 0, 800, 200), trigger: box(100, 120, 80, 30) },
      { left: 100, top: 12, side: 'top', transformOrigin: 'left bottom' },
    ],
  ])('%s', (_name, overrides, expected) => {
    expect(computePlacement({ ...base, ...overrides })).toMatchObject(expected);
  });

  it('keeps content wider than the boundary at the boundary start', () => {
    const placement = computePlacement({ ...base, content: { width: 900, height: 40 } });
    expect(placement.left).toBe(8);
  });
});

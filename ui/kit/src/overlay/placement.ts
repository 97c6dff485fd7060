// Where floating content goes beside its trigger: flip to the other side when it does not fit,
// align by the trigger's direction, clamp into the boundary.
export type Side = 'top' | 'bottom' | 'left' | 'right';
export type Align = 'start' | 'center' | 'end';

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface PlacementInput {
  trigger: Box;
  content: { width: number; height: number };
  boundary: Box;
  side: Side;
  align: Align;
  sideOffset: number;
  collisionPadding: number;
  matchTriggerWidth: boolean;
  avoidCollisions: boolean;
  rtl: boolean;
}

export interface Placement {
  left: number;
  top: number;
  width: number;
  side: Side;
  transformOrigin: string;
}

function flip(input: PlacementInput, width: number): Side {
  const { trigger, content, boundary, side, sideOffset: offset, collisionPadding: padding } = input;
  if (!input.avoidCollisions) return side;
  switch (side) {
    case 'bottom':
      return trigger.bottom + content.height + offset > boundary.bottom - padding ? 'top' : 'bottom';
    case 'top':
      return trigger.top - content.height - offset < boundary.top + padding ? 'bottom' : 'top';
    case 'right':
      return trigger.right + width + offset > boundary.right - padding ? 'left' : 'right';
    case 'left':
      return trigger.left - width - offset < boundary.left + padding ? 'right' : 'left';
  }
}

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), Math.max(low, high));

export function computePlacement(input: PlacementInput): Placement {
  const { trigger, content, boundary, align, sideOffset: offset, collisionPadding: padding, rtl } = input;
  const triggerWidth = trigger.right - trigger.left;
  const triggerHeight = trigger.bottom - trigger.top;
  const width = input.matchTriggerWidth ? Math.max(content.width, triggerWidth) : content.width;
  const height = content.height;
  const side = flip(input, width);
  const vertical = side === 'top' || side === 'bottom';

  let left: number;
  let top: number;
  let horizontalOrigin: string;
  let verticalOrigin: string;
  if (vertical) {
    top = side === 'bottom' ? trigger.bottom + offset : trigger.top - height - offset;
    verticalOrigin = side === 'bottom' ? 'top' : 'bottom';
    // Start and end follow the reading direction of the trigger.
    const atLeftEdge = (align === 'start') !== rtl;
    if (align === 'center') {
      left = trigger.left + (triggerWidth - width) / 2;
      horizontalOrigin = 'center';
    } else if (atLeftEdge) {
      left = trigger.left;
      horizontalOrigin = 'left';
    } else {
      left = trigger.right - width;
      horizontalOrigin = 'right';
    }
  } else {
    left = side === 'right' ? trigger.right + offset : trigger.left - width - offset;
    horizontalOrigin = side === 'right' ? 'left' : 'right';
    if (align === 'center') {
      top = trigger.top + (triggerHeight - height) / 2;
      verticalOrigin = 'center';
    } else if (align === 'start') {
      top = trigger.top;
      verticalOrigin = 'top';
    } else {
      top = trigger.bottom - height;
      verticalOrigin = 'bottom';
    }
  }

  if (input.avoidCollisions) {
    left = clamp(left, boundary.left + padding, boundary.right - width - padding);
    top = clamp(top, boundary.top + padding, boundary.bottom - height - padding);
  }
  return { left, top, width, side, transformOrigin: `${horizontalOrigin} ${verticalOrigin}` };
}

export const intersects = (a: Box, b: Box) =>
  a.bottom > b.top && a.top < b.bottom && a.right > b.left && a.left < b.right;

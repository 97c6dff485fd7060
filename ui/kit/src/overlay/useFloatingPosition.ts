// Places floating content beside its trigger with fixed positioning and keeps it there while
// open; content stays hidden off-screen until it has been measured.
import { useCallback, useLayoutEffect, useState, type CSSProperties, type RefObject } from 'react';

import { observeFloating } from './floatingObserver';
import { computePlacement, intersects, type Align, type Box, type Side } from './placement';

export interface FloatingPositionOptions {
  triggerRef: RefObject<HTMLElement | null>;
  contentRef: RefObject<HTMLElement | null>;
  open: boolean;
  side?: Side;
  align?: Align;
  sideOffset?: number;
  collisionPadding?: number;
  matchTriggerWidth?: boolean;
  avoidCollisions?: boolean;
}

const CLIPPING = new Set(['auto', 'scroll', 'hidden', 'clip']);

export const UNMEASURED_STYLE: CSSProperties = { position: 'fixed', left: -9999, top: -9999, visibility: 'hidden' };

function boundaryOf(trigger: HTMLElement): Box {
  const win = trigger.ownerDocument.defaultView as Window;
  const box: Box = { left: 0, top: 0, right: win.innerWidth, bottom: win.innerHeight };
  const body = trigger.ownerDocument.body;
  for (let node = trigger.parentElement; node && node !== body; node = node.parentElement) {
    const style = win.getComputedStyle(node);
    if (!CLIPPING.has(style.overflowX) && !CLIPPING.has(style.overflowY)) continue;
    const rect = node.getBoundingClientRect();
    box.left = Math.max(box.left, rect.left);
    box.top = Math.max(box.top, rect.top);
    box.right = Math.min(box.right, rect.right);
    box.bottom = Math.min(box.bottom, rect.bottom);
  }
  return box;
}

export function useFloatingPosition({
  triggerRef,
  contentRef,
  open,
  side = 'bottom',
  align = 'start',
  sideOffset = 8,
  collisionPadding = 8,
  matchTriggerWidth = false,
  avoidCollisions = true,
}: FloatingPositionOptions): { style: CSSProperties; update: () => void } {
  const [style, setStyle] = useState<CSSProperties>(UNMEASURED_STYLE);

  const update = useCallback(() => {
    const trigger = triggerRef.current;
    const content = contentRef.current;
    if (!trigger || !content) return;
    const win = trigger.ownerDocument.defaultView as Window;
    const rect = trigger.getBoundingClientRect();
    const contentRect = content.getBoundingClientRect();
    const boundary = boundaryOf(trigger);
    const placement = computePlacement({
      trigger: rect,
      content: { width: content.offsetWidth || contentRect.width, height: content.offsetHeight || contentRect.height },
      boundary,
      side,
      align,
      sideOffset,
      collisionPadding,
      matchTriggerWidth,
      avoidCollisions,
      rtl: win.getComputedStyle(trigger).direction === 'rtl',
    });
    const focused = content.contains(trigger.ownerDocument.activeElement);
    const next: CSSProperties = {
      position: 'fixed',
      left: placement.left,
      top: placement.top,
      visibility: intersects(rect, boundary) || focused ? 'visible' : 'hidden',
      transformOrigin: placement.transformOrigin,
    };
    if (matchTriggerWidth) next.minWidth = placement.width;
    if (avoidCollisions) next.maxWidth = Math.max(0, boundary.right - boundary.left - 2 * collisionPadding);
    setStyle((current) => (sameStyle(current, next) ? current : next));
  }, [triggerRef, contentRef, side, align, sideOffset, collisionPadding, matchTriggerWidth, avoidCollisions]);

  useLayoutEffect(() => {
    const trigger = triggerRef.current;
    const content = contentRef.current;
    if (!open || !trigger || !content) {
      setStyle(UNMEASURED_STYLE);
      return undefined;
    }
    update();
    return observeFloating(trigger.ownerDocument, [trigger, content], update);
  }, [open, update, triggerRef, contentRef]);

  return { style, update };
}

function sameStyle(a: CSSProperties, b: CSSProperties) {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  return [...keys].every((key) => a[key as keyof CSSProperties] === b[key as keyof CSSProperties]);
}

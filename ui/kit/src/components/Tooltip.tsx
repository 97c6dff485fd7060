// A short description shown beside its trigger on hover (after a delay) or keyboard focus.
import { isValidElement, useCallback, useEffect, useId, useRef, type ReactElement, type ReactNode } from 'react';

import { cx } from '../helpers/cx';
import { mergeIntoChild } from '../helpers/mergeIntoChild';
import { useControllableState } from '../helpers/useControllableState';
import { useOverlay } from '../overlay/OverlayContext';
import type { Align, Side } from '../overlay/placement';
import { Portal } from '../overlay/Portal';
import { useFloatingPosition } from '../overlay/useFloatingPosition';
import { useLayerIndex } from '../overlay/useLayerIndex';
import { usePresence } from '../overlay/usePresence';
import { layerZIndex } from '../overlay/zIndex';

const TOOLTIP_PRESENCE_MS = 140;

export interface TooltipProps {
  content: ReactNode;
  children?: ReactNode;
  side?: Side;
  align?: Align;
  sideOffset?: number;
  avoidCollisions?: boolean;
  collisionPadding?: number;
  open?: boolean;
  defaultOpen?: boolean;
  onOpenChange?: (open: boolean) => void;
  delayDuration?: number;
  closeDelay?: number;
  className?: string;
  testId?: string;
}

function isKeyboardFocus(element: Element): boolean {
  try {
    return element.matches(':focus-visible');
  } catch {
    return false;
  }
}

export function Tooltip({
  content,
  children,
  side = 'top',
  align = 'center',
  sideOffset = 8,
  avoidCollisions = true,
  collisionPadding = 8,
  open: openProp,
  defaultOpen = false,
  onOpenChange,
  delayDuration = 300,
  closeDelay = 120,
  className,
  testId,
}: TooltipProps) {
  const [open, setOpen] = useControllableState({ value: openProp, defaultValue: defaultOpen, onChange: onOpenChange });
  const { portalReady, zIndex } = useOverlay();
  const { present, state } = usePresence(open, TOOLTIP_PRESENCE_MS);
  const index = useLayerIndex(present);
  const id = useId();
  const triggerRef = useRef<HTMLElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const pending = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const { style } = useFloatingPosition({
    triggerRef,
    contentRef,
    open: open && portalReady,
    side,
    align,
    sideOffset,
    collisionPadding,
    avoidCollisions,
  });

  const request = useCallback(
    (next: boolean, delay: number) => {
      clearTimeout(pending.current);
      pending.current = undefined;
      if (delay <= 0) setOpen(next);
      else pending.current = setTimeout(() => setOpen(next), delay);
    },
    [setOpen],
  );
  useEffect(() => () => clearTimeout(pending.current), []);

  const handlers = {
    className: 'vui-tooltip-trigger',
    'aria-describedby': id,
    ref: triggerRef,
    onPointerEnter: () => request(true, delayDuration),
    onPointerLeave: () => request(false, closeDelay),
    onFocus: (event: { currentTarget: Element }) => {
      if (isKeyboardFocus(event.currentTarget)) request(true, 0);
    },
    onBlur: () => request(false, closeDelay),
  };
  const trigger = isValidElement(children) ? (
    mergeIntoChild(children as ReactElement, handlers)
  ) : (
    <span {...handlers}>{children}</span>
  );

  return (
    <>
      {trigger}
      {present && (
        <Portal>
          <div
            ref={contentRef}
            role="tooltip"
            id={id}
            className={cx('vui-tooltip-content', className)}
            data-state={state}
            data-layer="dropdown"
            data-vui-layer-index={index}
            data-testid={testId}
            style={{ ...style, zIndex: layerZIndex(zIndex, 'dropdown', index) }}
            onPointerEnter={() => {
              clearTimeout(pending.current);
              pending.current = undefined;
            }}
            onPointerLeave={() => request(false, closeDelay)}
          >
            {content}
          </div>
        </Portal>
      )}
    </>
  );
}

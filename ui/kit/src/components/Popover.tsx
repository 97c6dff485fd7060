// Floating content opened from a trigger: placed beside it in its own layer, closed by Escape or
// a press outside, focus moved in on opening and back on closing unless it moved on meanwhile.
// No focus trap, no scroll lock.
import {
  Children,
  cloneElement,
  isValidElement,
  useEffect,
  useLayoutEffect,
  useRef,
  type CSSProperties,
  type HTMLAttributes,
  type KeyboardEvent,
  type MouseEvent,
  type ReactElement,
  type ReactNode,
  type Ref,
} from 'react';

import { composeRefs } from '../helpers/composeRefs';
import { cx } from '../helpers/cx';
import { mergeIntoChild } from '../helpers/mergeIntoChild';
import { extractStyleProps, type StyleProps } from '../helpers/styleProps';
import { useControllableState } from '../helpers/useControllableState';
import { createAutoFocusEvent, type AutoFocusEvent } from '../overlay/focusable';
import { useOverlay } from '../overlay/OverlayContext';
import type { Align, Side } from '../overlay/placement';
import { Portal } from '../overlay/Portal';
import { useFloatingPosition } from '../overlay/useFloatingPosition';
import { useLayerIndex } from '../overlay/useLayerIndex';
import { useOutsidePress } from '../overlay/useOutsidePress';
import { usePresence } from '../overlay/usePresence';
import { layerZIndex } from '../overlay/zIndex';
import { useTheme } from '../theme/ThemeContext';
import { useLayoutMotion } from './useLayoutMotion';
import { useLayerEscape } from './useLayerEscape';

const POPOVER_PRESENCE_MS = 180;
const AUTO_FOCUS =
  'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export interface PopoverProps extends Omit<HTMLAttributes<HTMLDivElement>, 'color'>, StyleProps {
  trigger: ReactNode;
  children?: ReactNode;
  open?: boolean;
  defaultOpen?: boolean;
  onOpenChange?: (open: boolean) => void;
  side?: Side;
  align?: Align;
  sideOffset?: number;
  collisionPadding?: number;
  matchTriggerWidth?: boolean;
  layoutMotion?: boolean;
  disabled?: boolean;
  contentStyle?: CSSProperties;
  contentRef?: Ref<HTMLDivElement>;
  onOpenAutoFocus?: (event: AutoFocusEvent) => void;
  onInteractOutside?: (event: PointerEvent) => void;
  testId?: string;
}

function PopoverRoot({
  trigger,
  children,
  open: openProp,
  defaultOpen = false,
  onOpenChange,
  side = 'bottom',
  align = 'start',
  sideOffset = 8,
  collisionPadding = 8,
  matchTriggerWidth = false,
  layoutMotion = false,
  disabled = false,
  className,
  contentStyle,
  contentRef,
  style,
  onOpenAutoFocus,
  onInteractOutside,
  testId,
  ...others
}: PopoverProps) {
  const { systemStyle, restProps } = extractStyleProps(others);
  const [open, setOpen] = useControllableState({ value: openProp, defaultValue: defaultOpen, onChange: onOpenChange });
  const { portalReady, zIndex } = useOverlay();
  const theme = useTheme();
  const { present, state } = usePresence(open, POPOVER_PRESENCE_MS);
  const index = useLayerIndex(present);
  const triggerRef = useRef<HTMLElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const layoutInner = useRef<HTMLDivElement>(null);
  const returnFocus = useRef<HTMLElement | null>(null);
  const { style: placement } = useFloatingPosition({
    triggerRef,
    contentRef: content,
    open: open && portalReady,
    side,
    align,
    sideOffset,
    collisionPadding,
    matchTriggerWidth,
  });
  const shown = placement.visibility === 'visible';
  const layout = useLayoutMotion(content, layoutInner, layoutMotion && present, shown);

  const toggle = () => {
    if (!disabled) setOpen((current) => !current);
  };

  const pendingAutoFocus = useRef(false);
  useLayoutEffect(() => {
    if (!open) return;
    returnFocus.current = document.activeElement as HTMLElement | null;
    pendingAutoFocus.current = true;
  }, [open]);

  // Focus moves in once the content is placed: hidden content cannot take focus.
  useLayoutEffect(() => {
    if (!open || !portalReady || !content.current || !shown || !pendingAutoFocus.current) return;
    pendingAutoFocus.current = false;
    const event = createAutoFocusEvent();
    onOpenAutoFocus?.(event);
    if (event.defaultPrevented) return;
    const target = content.current.querySelector<HTMLElement>(AUTO_FOCUS) ?? content.current;
    target.focus({ preventScroll: true });
    // The handler of the moment focus moves in is called; a new handler alone moves nothing.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, portalReady, shown]);

  // Focus goes back only from inside the content or from nowhere: when it has already moved on to
  // another element (a popover that closes because focus or the pointer left), it stays there.
  useEffect(() => {
    if (open) return;
    const target = returnFocus.current;
    returnFocus.current = null;
    const active = document.activeElement;
    const focusLeft = active !== null && active !== document.body && !content.current?.contains(active);
    if (target?.isConnected && !focusLeft) target.focus({ preventScroll: true });
  }, [open]);

  useLayerEscape(content, open, () => setOpen(false));
  useOutsidePress([triggerRef, content], open, (event) => {
    onInteractOutside?.(event);
    if (!event.defaultPrevented) setOpen(false);
  });

  const triggerProps = {
    className: 'vui-popover-trigger',
    'aria-expanded': open,
    'data-disabled': disabled ? 'true' : undefined,
    'data-testid': testId,
    ref: triggerRef,
  };
  // The web engine shows a trigger's title as a window of its own, above the page: while the
  // content is open it would stand over it and catch the clicks meant for it.
  const shownTrigger = isValidElement(trigger) ? (
    mergeIntoChild(open ? cloneElement(trigger as ReactElement<{ title?: string }>, { title: undefined }) : trigger, {
      ...triggerProps,
      onClick: (event: MouseEvent) => {
        if (!event.defaultPrevented) toggle();
      },
    })
  ) : (
    <span
      {...triggerProps}
      role="button"
      tabIndex={disabled ? -1 : 0}
      onClick={toggle}
      onKeyDown={(event: KeyboardEvent) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          toggle();
        }
      }}
    >
      {trigger}
    </span>
  );

  return (
    <>
      {shownTrigger}
      {present && (
        <Portal>
          <div
            {...restProps}
            ref={composeRefs(content, contentRef)}
            className={cx('vui-popover-content', layoutMotion && 'vui-popover-layout-motion', className)}
            data-state={state}
            data-layer="dropdown"
            data-vui-layer-index={index}
            data-vui-theme={theme?.mode}
            data-layout-ready={layout.ready ? 'true' : undefined}
            data-testid={testId ? `${testId}-content` : undefined}
            tabIndex={-1}
            style={{
              ...(theme?.cssVariables as CSSProperties | undefined),
              ...placement,
              ...layout.style,
              ...systemStyle,
              ...contentStyle,
              ...style,
              zIndex: layerZIndex(zIndex, 'dropdown', index),
            }}
          >
            {layoutMotion ? (
              <div ref={layoutInner} className="vui-popover-layout-content">
                {children}
              </div>
            ) : (
              children
            )}
          </div>
        </Portal>
      )}
    </>
  );
}

export interface PopoverContentProps extends Omit<PopoverProps, 'trigger' | 'size'> {
  width?: StyleProps['w'];
  size?: StyleProps['size'];
  ref?: Ref<HTMLDivElement>;
}

/** Only describes the trigger; Popover.Root renders it. */
function PopoverTrigger(_props: { children?: ReactNode }): null {
  return null;
}

/** Only describes the content; Popover.Root renders it. */
function PopoverContent(_props: PopoverContentProps): null {
  return null;
}

type PopoverCompoundRootProps = Omit<PopoverProps, 'trigger' | 'children'> & { children?: ReactNode };

function PopoverCompoundRoot({ children, ...rootProps }: PopoverCompoundRootProps) {
  let trigger: ReactNode = null;
  let contentProps: PopoverContentProps = {};
  Children.forEach(children, (child) => {
    if (!isValidElement(child)) return;
    if (child.type === PopoverTrigger) trigger = (child.props as { children?: ReactNode }).children;
    if (child.type === PopoverContent) contentProps = child.props as PopoverContentProps;
  });
  const { width, ref, children: body, ...contentRest } = contentProps;
  return (
    <PopoverRoot trigger={trigger} {...rootProps} {...contentRest} w={width ?? contentRest.w} contentRef={ref}>
      {body}
    </PopoverRoot>
  );
}

export const Popover = Object.assign(PopoverRoot, {
  Root: PopoverCompoundRoot,
  Trigger: PopoverTrigger,
  Content: PopoverContent,
});

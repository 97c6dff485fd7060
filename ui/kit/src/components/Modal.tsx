// A modal dialog in its own layer: backdrop, focus trap, inert page and locked scroll while open;
// Modal.Header, Modal.Body, Modal.Footer and Modal.Close are its parts. The overlay's blur is drawn
// on the page behind the layer itself (overlay/backdrop.ts).
import {
  createContext,
  useContext,
  useEffect,
  useRef,
  type CSSProperties,
  type HTMLAttributes,
  type KeyboardEvent,
  type MouseEvent,
  type PointerEvent,
  type ButtonHTMLAttributes,
  type ReactNode,
} from 'react';

import { cx } from '../helpers/cx';
import { useReducedMotion } from '../helpers/useReducedMotion';
import type { AutoFocusEvent } from '../overlay/focusable';
import { collectInertTargets } from '../overlay/inert';
import { useOverlay } from '../overlay/OverlayContext';
import { Portal } from '../overlay/Portal';
import { useBackdrop } from '../overlay/useBackdrop';
import { useFocusTrap } from '../overlay/useFocusTrap';
import { useLayerIndex } from '../overlay/useLayerIndex';
import { usePresence } from '../overlay/usePresence';
import { layerZIndex } from '../overlay/zIndex';
import { useTheme } from '../theme/ThemeContext';
import { cssLength, overlayBackground, parseDuration } from './modalStyle';

export type ModalAnimation = 'zoom-blur' | 'rise' | 'fade';

export interface ModalProps {
  open: boolean;
  onOpenChange?: (open: boolean) => void;
  children?: ReactNode;
  maxWidth?: number | string;
  minHeight?: number | string;
  overlayColor?: string;
  overlayOpacity?: number;
  overlayBlur?: number | string;
  borderColor?: string;
  radius?: number | string;
  shadow?: string;
  animationDuration?: number | string;
  animation?: ModalAnimation;
  overlayClassName?: string;
  overlayStyle?: CSSProperties;
  className?: string;
  contentClassName?: string;
  contentStyle?: CSSProperties;
  onKeyDown?: (event: KeyboardEvent<HTMLDivElement>) => void;
  onOpenAutoFocus?: (event: AutoFocusEvent) => void;
  closeOnOverlayClick?: boolean;
  ariaLabel?: string;
  ariaLabelledBy?: string;
  ariaDescribedBy?: string;
  testId?: string;
}

const ModalContext = createContext<{ close: () => void } | null>(null);

/** What lies behind the layer of the dialog `content`: the elements its focus trap makes inert. */
const backdropOf = (content: HTMLElement | null) =>
  content ? collectInertTargets(content).filter((element) => element instanceof HTMLElement) : [];

function ModalRoot({
  open,
  onOpenChange,
  children,
  maxWidth,
  minHeight,
  overlayColor,
  overlayOpacity,
  overlayBlur,
  borderColor,
  radius,
  shadow,
  animationDuration,
  animation,
  overlayClassName,
  overlayStyle,
  className,
  contentClassName,
  contentStyle,
  onKeyDown,
  onOpenAutoFocus,
  closeOnOverlayClick = true,
  ariaLabel,
  ariaLabelledBy,
  ariaDescribedBy,
  testId,
}: ModalProps) {
  const { zIndex, lockScroll } = useOverlay();
  const motion = useTheme()?.theme.motion;
  const modalMaxWidth = useTheme()?.theme.components.modalMaxWidth;
  const reducedMotion = useReducedMotion();
  const duration = reducedMotion ? 0 : parseDuration(animationDuration ?? motion?.modalDuration);
  const { present, state } = usePresence(open, duration);
  const index = useLayerIndex(present);
  const content = useRef<HTMLDivElement>(null);
  const close = () => onOpenChange?.(false);

  useFocusTrap(content, open && index >= 0, { onEscape: close, onOpenAutoFocus, modal: true });
  useEffect(() => (open ? lockScroll() : undefined), [open, lockScroll]);
  const blur = overlayBlur ?? motion?.modalOverlayBlur ?? 10;
  const ease = motion?.ease ?? 'cubic-bezier(0.22, 1, 0.36, 1)';
  // The overlay's blur falls on what lies behind the layer: the page and any lower layer.
  useBackdrop(present && index >= 0, () => backdropOf(content.current), state, {
    blur: cssLength(blur),
    duration: `${duration}ms`,
    ease,
  });

  if (!present) return null;
  const background = overlayBackground(
    overlayColor ?? motion?.modalOverlayColor ?? 'transparent',
    overlayOpacity ?? motion?.modalOverlayOpacity ?? 0,
  );
  const layerStyle = {
    zIndex: layerZIndex(zIndex, 'modal', index),
    '--vui-modal-overlay-background': background,
    '--vui-modal-overlay-blur': cssLength(blur),
    '--vui-modal-animation-duration': `${duration}ms`,
    '--vui-modal-animation-ease': ease,
    background,
    ...overlayStyle,
  } as CSSProperties;
  const width = cssLength(maxWidth ?? modalMaxWidth ?? 680);
  const dialogStyle = {
    width: `min(calc(100vw - 24px), ${width})`,
    minHeight: minHeight === undefined ? undefined : cssLength(minHeight),
    '--vui-modal-border-color': borderColor,
    '--vui-modal-radius': radius === undefined ? undefined : cssLength(radius),
    '--vui-modal-shadow': shadow,
    ...contentStyle,
  } as CSSProperties;

  const onLayerPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget && closeOnOverlayClick) close();
  };

  return (
    <Portal>
      <div
        className={cx('vui-modal-layer', overlayClassName, className)}
        data-state={state}
        data-vui-layer-index={index}
        data-testid={testId}
        style={layerStyle}
        onPointerDown={onLayerPointerDown}
      >
        <div
          ref={content}
          role="dialog"
          aria-modal="true"
          aria-label={ariaLabel}
          aria-labelledby={ariaLabelledBy}
          aria-describedby={ariaDescribedBy}
          className={cx('vui-modal-content', contentClassName)}
          data-state={state}
          data-animation={animation ?? motion?.modalAnimation ?? 'zoom-blur'}
          data-testid={testId ? `${testId}-content` : undefined}
          style={dialogStyle}
          onKeyDown={onKeyDown}
        >
          <ModalContext.Provider value={{ close }}>{children}</ModalContext.Provider>
        </div>
      </div>
    </Portal>
  );
}

const part = (name: string) =>
  function ModalPart({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
    return <div className={cx(name, className)} {...props} />;
  };

function ModalClose({ onClick, type = 'button', ...props }: ButtonHTMLAttributes<HTMLButtonElement>) {
  const modal = useContext(ModalContext);
  return (
    <button
      type={type}
      {...props}
      onClick={(event: MouseEvent<HTMLButtonElement>) => {
        onClick?.(event);
        if (!event.defaultPrevented) modal?.close();
      }}
    />
  );
}

export const Modal = Object.assign(ModalRoot, {
  Header: part('vui-modal-header'),
  Body: part('vui-modal-body'),
  Footer: part('vui-modal-footer'),
  Close: ModalClose,
});

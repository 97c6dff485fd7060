// One toast: icon, title, message, action, close button and the progress bar. Its backdrop blur is
// drawn on the page elements it covers (overlay/backdrop.ts).
import { useRef, useState, type AnimationEvent, type CSSProperties, type MouseEvent } from 'react';
import { LuCircleAlert, LuCircleCheck, LuCircleX, LuInfo, LuX } from 'react-icons/lu';

import { Button } from '../components/Button';
import { IconButton } from '../components/IconButton';
import { useKitCopy } from '../copy/KitCopyContext';
import { useOverlay } from '../overlay/OverlayContext';
import { useBackdrop } from '../overlay/useBackdrop';
import { coveredElements } from './coveredElements';
import type { QueuedToast, ToastTone } from './toastTypes';

const TOAST_ICON_SIZE = 26;
// The toasts' entry and exit easing (toast.css).
const TOAST_EASE = 'cubic-bezier(0.22, 1, 0.36, 1)';

function defaultIcon(tone: ToastTone) {
  if (tone === 'success') return <LuCircleCheck size={TOAST_ICON_SIZE} />;
  if (tone === 'warning') return <LuCircleAlert size={TOAST_ICON_SIZE} />;
  if (tone === 'danger') return <LuCircleX size={TOAST_ICON_SIZE} />;
  return <LuInfo size={TOAST_ICON_SIZE} />;
}

export interface ToastItemProps {
  toast: QueuedToast;
  onDismiss: (id: number) => void;
  onPause: (id: number) => void;
  onResume: (id: number) => void;
  onExited: (id: number) => void;
}

const stopAnd = (action: () => void) => (event: MouseEvent) => {
  event.stopPropagation();
  action();
};

export function ToastItem({ toast, onDismiss, onPause, onResume, onExited }: ToastItemProps) {
  const { copy } = useKitCopy();
  const dismissible = toast.dismissible !== false;
  const timed = toast.duration !== null && toast.duration > 0;
  const frameStyle = toast.progressColor
    ? ({ '--vui-toast-progress-color': toast.progressColor } as CSSProperties)
    : undefined;
  const frame = useRef<HTMLDivElement>(null);
  const { portalContainer } = useOverlay();
  const [entered, setEntered] = useState(false);
  const closing = toast.state === 'closing';
  // The toast's backdrop blur falls on the page it covers, fading in and out with the toast.
  useBackdrop(
    true,
    () => {
      const element = frame.current;
      return element
        ? coveredElements(element.getBoundingClientRect(), element.ownerDocument.body, portalContainer)
        : [];
    },
    closing ? 'closing' : entered ? 'open' : 'opening',
    {
      blur: 'var(--vui-toast-blur, 6px)',
      duration: closing ? 'var(--vui-toast-exit-duration, 320ms)' : 'var(--vui-toast-animation-duration, 420ms)',
      ease: TOAST_EASE,
    },
  );
  const onAnimationEnd = (event: AnimationEvent) => {
    if (event.animationName === 'vuiToastIn') setEntered(true);
    if (closing && event.animationName === 'vuiToastOut') onExited(toast.id);
  };
  const { action } = toast;

  return (
    <div
      ref={frame}
      className="vui-toast-viewport vui-toast-frame"
      data-position={toast.position}
      data-state={toast.state}
      style={frameStyle}
      onAnimationEnd={onAnimationEnd}
    >
      <div
        className="vui-toast"
        data-tone={toast.tone}
        data-state={toast.state}
        data-position={toast.position}
        data-clickable={dismissible ? 'true' : undefined}
        role={toast.tone === 'danger' ? 'alert' : 'status'}
        onClick={dismissible ? () => onDismiss(toast.id) : undefined}
        onPointerEnter={() => onPause(toast.id)}
        onPointerLeave={() => onResume(toast.id)}
      >
        <div className="vui-toast-content">
          {toast.icon !== false && <span className="vui-toast-icon">{toast.icon ?? defaultIcon(toast.tone)}</span>}
          <div className="vui-toast-main">
            <div className="vui-toast-title">{toast.title}</div>
            {toast.message !== undefined && toast.message !== null && (
              <div className="vui-toast-message">{toast.message}</div>
            )}
            {action && (
              <Button
                className="vui-toast-action"
                size={1}
                v="surface"
                tone={toast.tone}
                onClick={stopAnd(() => {
                  action.onClick?.();
                  if (action.closeOnClick !== false) onDismiss(toast.id);
                })}
              >
                {action.label}
              </Button>
            )}
          </div>
          {toast.closeButton && (
            <IconButton
              className="vui-toast-close"
              size={1}
              v="ghost"
              aria-label={copy.common.dismissNotification}
              icon={<LuX size={14} />}
              onClick={stopAnd(() => onDismiss(toast.id))}
            />
          )}
        </div>
        {timed && (
          <div
            key={toast.version}
            className="vui-toast-progress"
            style={{ '--vui-toast-duration': `${toast.duration}ms` } as CSSProperties}
          />
        )}
      </div>
    </div>
  );
}

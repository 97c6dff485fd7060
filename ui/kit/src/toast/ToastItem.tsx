// One toast: icon, title, message, action, close button and the progress bar.
import type { AnimationEvent, CSSProperties, MouseEvent } from 'react';
import { LuCircleAlert, LuCircleCheck, LuCircleX, LuInfo, LuX } from 'react-icons/lu';

import { Button } from '../components/Button';
import { IconButton } from '../components/IconButton';
import { useKitCopy } from '../copy/KitCopyContext';
import type { QueuedToast, ToastTone } from './toastTypes';

const TOAST_ICON_SIZE = 26;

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
  const onAnimationEnd = (event: AnimationEvent) => {
    if (toast.state === 'closing' && event.animationName === 'vuiToastOut') onExited(toast.id);
  };
  const { action } = toast;

  return (
    <div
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

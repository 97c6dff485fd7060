// A toast request and a queued toast.
import type { ReactNode } from 'react';

export type ToastTone = 'info' | 'success' | 'warning' | 'danger';
export const TOAST_POSITIONS = [
  'top-left',
  'top-center',
  'top-right',
  'bottom-left',
  'bottom-center',
  'bottom-right',
] as const;
export type ToastPosition = (typeof TOAST_POSITIONS)[number];

export interface ToastAction {
  label: ReactNode;
  onClick?: () => void;
  closeOnClick?: boolean;
}

export interface ToastOptions {
  title?: ReactNode;
  message?: ReactNode;
  tone?: ToastTone;
  position?: ToastPosition;
  /** Milliseconds; missing means the default, null keeps the toast until dismissed. */
  duration?: number | null;
  dedupeKey?: string;
  icon?: ReactNode | false;
  progressColor?: string;
  action?: ToastAction;
  closeButton?: boolean;
  dismissible?: boolean;
}

export type ToastRequest = string | ToastOptions;

export interface QueuedToast extends Omit<ToastOptions, 'tone' | 'position' | 'duration'> {
  id: number;
  createdAt: number;
  state: 'open' | 'closing';
  tone: ToastTone;
  position: ToastPosition;
  duration: number | null;
  /** Counts replacements by a dedupe key, so the progress bar restarts. */
  version: number;
}

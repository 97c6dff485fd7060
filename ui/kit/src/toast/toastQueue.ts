// The toast queue as plain functions: normalising a request, replacing by dedupe key and keeping
// the newest toasts per position.
import type { QueuedToast, ToastPosition, ToastRequest, ToastTone } from './toastTypes';

export const DEFAULT_TOAST_DURATION_MS = 4200;

export function normalizeToast(
  request: ToastRequest,
  tone: ToastTone | undefined,
  defaultPosition: ToastPosition,
): Omit<QueuedToast, 'id' | 'createdAt' | 'state' | 'version'> {
  const options = typeof request === 'string' ? { title: request } : request;
  return {
    ...options,
    tone: tone ?? options.tone ?? 'info',
    position: options.position ?? defaultPosition,
    duration: options.duration === undefined ? DEFAULT_TOAST_DURATION_MS : options.duration,
  };
}

/** The queue with `toast` in place of a queued toast of the same dedupe key, else at the end. */
export function upsertToast(queue: readonly QueuedToast[], toast: QueuedToast): QueuedToast[] {
  const index = toast.dedupeKey === undefined ? -1 : queue.findIndex((queued) => queued.dedupeKey === toast.dedupeKey);
  if (index < 0) return [...queue, toast];
  const next = [...queue];
  next[index] = toast;
  return next;
}

/** Keeps only the newest `maxVisible` toasts of each position (all of them when it is 0 or less). */
export function trimToasts(queue: readonly QueuedToast[], maxVisible: number): QueuedToast[] {
  if (maxVisible <= 0) return [...queue];
  const kept: QueuedToast[] = [];
  const counts = new Map<ToastPosition, number>();
  for (let index = queue.length - 1; index >= 0; index -= 1) {
    const toast = queue[index] as QueuedToast;
    const count = counts.get(toast.position) ?? 0;
    if (count >= maxVisible) continue;
    counts.set(toast.position, count + 1);
    kept.unshift(toast);
  }
  return kept;
}

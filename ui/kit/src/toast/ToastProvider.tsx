// Queues, times and renders the toasts: dedupe by key, the newest few per position, pause on
// hover, and removal when the exit animation ends (or after EXIT_FALLBACK_MS at the latest).
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

import { useOverlay } from '../overlay/OverlayContext';
import { Portal } from '../overlay/Portal';
import { layerZIndex } from '../overlay/zIndex';
import { ToastContext, type ToastApi } from './ToastContext';
import { ToastItem } from './ToastItem';
import { normalizeToast, trimToasts, upsertToast } from './toastQueue';
import { TOAST_POSITIONS, type QueuedToast, type ToastPosition, type ToastRequest, type ToastTone } from './toastTypes';

/** A closing toast is removed this long after dismissal even when no exit animation ends. */
export const EXIT_FALLBACK_MS = 5000;

interface Schedule {
  timer?: ReturnType<typeof setTimeout>;
  startedAt?: number;
  remaining?: number;
  exitTimer?: ReturnType<typeof setTimeout>;
}

export interface ToastProviderProps {
  defaultPosition?: ToastPosition;
  maxVisible?: number;
  testId?: string;
  children?: ReactNode;
}

export function ToastProvider({
  defaultPosition = 'bottom-right',
  maxVisible = 4,
  testId,
  children,
}: ToastProviderProps) {
  const { zIndex } = useOverlay();
  const [toasts, setToasts] = useState<QueuedToast[]>([]);
  const queue = useRef<QueuedToast[]>([]);
  const schedules = useRef(new Map<number, Schedule>());
  const nextId = useRef(1);
  const settings = useRef({ defaultPosition, maxVisible });
  settings.current = { defaultPosition, maxVisible };

  const commit = useCallback((next: QueuedToast[]) => {
    queue.current = next;
    setToasts(next);
  }, []);

  const stop = useCallback((id: number) => {
    const schedule = schedules.current.get(id);
    if (!schedule) return;
    clearTimeout(schedule.timer);
    clearTimeout(schedule.exitTimer);
    schedules.current.delete(id);
  }, []);

  const remove = useCallback(
    (id: number) => {
      stop(id);
      commit(queue.current.filter((toast) => toast.id !== id));
    },
    [commit, stop],
  );

  const dismiss = useCallback(
    (id: number) => {
      const toast = queue.current.find((queued) => queued.id === id);
      if (!toast || toast.state === 'closing') return;
      stop(id);
      schedules.current.set(id, { exitTimer: setTimeout(() => remove(id), EXIT_FALLBACK_MS) });
      commit(queue.current.map((queued) => (queued.id === id ? { ...queued, state: 'closing' } : queued)));
    },
    [commit, remove, stop],
  );

  const startTimer = useCallback(
    (id: number, remaining: number) => {
      const schedule: Schedule = { startedAt: Date.now(), remaining };
      schedule.timer = setTimeout(() => dismiss(id), remaining);
      schedules.current.set(id, schedule);
    },
    [dismiss],
  );

  const push = useCallback(
    (request: ToastRequest, tone?: ToastTone) => {
      const normalized = normalizeToast(request, tone, settings.current.defaultPosition);
      const replaced =
        normalized.dedupeKey === undefined
          ? undefined
          : queue.current.find((queued) => queued.dedupeKey === normalized.dedupeKey);
      const id = replaced?.id ?? nextId.current++;
      if (replaced) stop(id);
      const toast: QueuedToast = {
        ...normalized,
        id,
        createdAt: Date.now(),
        state: 'open',
        version: (replaced?.version ?? 0) + 1,
      };
      const next = trimToasts(upsertToast(queue.current, toast), settings.current.maxVisible);
      for (const queued of queue.current) {
        if (!next.some((kept) => kept.id === queued.id)) stop(queued.id);
      }
      commit(next);
      if (toast.duration !== null) {
        if (toast.duration <= 0) dismiss(id);
        else startTimer(id, toast.duration);
      }
      return id;
    },
    [commit, dismiss, startTimer, stop],
  );

  const pause = useCallback((id: number) => {
    const schedule = schedules.current.get(id);
    if (!schedule?.timer || schedule.startedAt === undefined || schedule.remaining === undefined) return;
    clearTimeout(schedule.timer);
    schedule.timer = undefined;
    schedule.remaining = Math.max(0, schedule.remaining - (Date.now() - schedule.startedAt));
    schedule.startedAt = undefined;
  }, []);

  const resume = useCallback(
    (id: number) => {
      const toast = queue.current.find((queued) => queued.id === id);
      const schedule = schedules.current.get(id);
      if (!toast || toast.state === 'closing' || !schedule || schedule.timer || schedule.remaining === undefined)
        return;
      startTimer(id, schedule.remaining);
    },
    [startTimer],
  );

  const clear = useCallback(() => {
    for (const id of [...schedules.current.keys()]) stop(id);
    commit([]);
  }, [commit, stop]);

  useEffect(
    () => () => {
      for (const schedule of schedules.current.values()) {
        clearTimeout(schedule.timer);
        clearTimeout(schedule.exitTimer);
      }
      schedules.current.clear();
    },
    [],
  );

  const api = useMemo<ToastApi>(
    () => ({
      push,
      success: (request) => push(request, 'success'),
      error: (request) => push(request, 'danger'),
      warning: (request) => push(request, 'warning'),
      info: (request) => push(request, 'info'),
      dismiss,
      clear,
    }),
    [push, dismiss, clear],
  );

  const stackZIndex = layerZIndex(zIndex, 'toast', 0);
  return (
    <ToastContext.Provider value={api}>
      {children}
      <Portal>
        {TOAST_POSITIONS.map((position) => {
          const here = toasts.filter((toast) => toast.position === position);
          if (here.length === 0) return null;
          return (
            <div
              key={position}
              className="vui-toast-stack"
              data-position={position}
              aria-live="polite"
              aria-relevant="additions text"
              data-testid={testId ? `${testId}-${position}` : undefined}
              style={{ zIndex: stackZIndex }}
            >
              {here.map((toast) => (
                <ToastItem
                  key={toast.id}
                  toast={toast}
                  onDismiss={dismiss}
                  onPause={pause}
                  onResume={resume}
                  onExited={remove}
                />
              ))}
            </div>
          );
        })}
      </Portal>
    </ToastContext.Provider>
  );
}

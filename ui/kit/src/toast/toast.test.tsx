import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { KitRootProvider } from '../root/KitRootProvider';
import { useToast, type ToastApi } from './ToastContext';
import { EXIT_FALLBACK_MS } from './ToastProvider';

let toast: ToastApi;
function Capture() {
  toast = useToast();
  return null;
}

function renderToasts(props: { toastMaxVisible?: number } = {}) {
  return render(
    <KitRootProvider locale="en" toastPosition="top-right" testId="kit" {...props}>
      <Capture />
    </KitRootProvider>,
  );
}

const titles = () => [...document.querySelectorAll('.vui-toast-title')].map((element) => element.textContent);
const frameOf = (title: string) => screen.getByText(title).closest('.vui-toast-frame') as HTMLElement;
const toastOf = (title: string) => screen.getByText(title).closest('.vui-toast') as HTMLElement;

function endExit(title: string, animationName = 'vuiToastOut') {
  fireEvent.animationEnd(toastOf(title), { animationName });
}

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('render in a stack per position with their tone, role and progress', () => {
    renderToasts();
    act(() => {
      toast.error({ title: 'Failed', message: 'Try again', closeButton: true });
      toast.push({ title: 'Kept', position: 'bottom-left', duration: null });
    });
    const stack = document.querySelector('.vui-toast-stack[data-position="top-right"]') as HTMLElement;
    expect(stack.getAttribute('aria-live')).toBe('polite');
    expect(stack.style.zIndex).toBe('2147483000');
    expect(toastOf('Failed')).toMatchObject({ dataset: { tone: 'danger', state: 'open', clickable: 'true' } });
    expect(toastOf('Failed').getAttribute('role')).toBe('alert');
    expect(toastOf('Kept').getAttribute('role')).toBe('status');
    const progress = toastOf('Failed').querySelector('.vui-toast-progress') as HTMLElement;
    expect(progress.style.getPropertyValue('--vui-toast-duration')).toBe('4200ms');
    expect(toastOf('Kept').querySelector('.vui-toast-progress')).toBeNull();
    expect(screen.getByRole('button', { name: 'Dismiss notification' })).toBeTruthy();
    act(() => vi.advanceTimersByTime(60_000));
    expect(toastOf('Kept').dataset.state).toBe('open');
  });

  it('dedupe by key: one toast, same id and place, timer restarted', () => {
    renderToasts();
    let first = 0;
    let second = 0;
    act(() => {
      first = toast.info({ title: 'Saving', dedupeKey: 'save', duration: 1000 });
      toast.info('Other');
    });
    act(() => vi.advanceTimersByTime(800));
    act(() => {
      second = toast.success({ title: 'Saved', dedupeKey: 'save', duration: 1000 });
    });
    expect(second).toBe(first);
    expect(titles()).toEqual(['Saved', 'Other']);
    act(() => vi.advanceTimersByTime(800));
    expect(toastOf('Saved').dataset.state).toBe('open');
    act(() => vi.advanceTimersByTime(200));
    expect(toastOf('Saved').dataset.state).toBe('closing');
  });

  it('keep the newest maxVisible per position, evicting the oldest at once', () => {
    renderToasts();
    act(() => {
      for (const title of ['one', 'two', 'three', 'four']) toast.info(title);
      toast.info({ title: 'elsewhere', position: 'bottom-center' });
      toast.info('five');
    });
    expect(titles()).toEqual(['two', 'three', 'four', 'five', 'elsewhere']);
  });

  it('pause while hovered without losing the remaining time', () => {
    renderToasts();
    act(() => {
      toast.info({ title: 'Hover me', duration: 1000 });
    });
    act(() => vi.advanceTimersByTime(400));
    fireEvent.pointerEnter(toastOf('Hover me'));
    act(() => vi.advanceTimersByTime(10_000));
    fireEvent.pointerLeave(toastOf('Hover me'));
    act(() => vi.advanceTimersByTime(590));
    expect(toastOf('Hover me').dataset.state).toBe('open');
    act(() => vi.advanceTimersByTime(10));
    expect(toastOf('Hover me').dataset.state).toBe('closing');
  });

  it('are removed when the exit animation ends, or after the fallback time', () => {
    renderToasts();
    act(() => {
      toast.info({ title: 'Animated', duration: 0 });
      toast.info({ title: 'Stuck', duration: null });
    });
    expect(frameOf('Animated').dataset.state).toBe('closing');
    endExit('Animated', 'vuiToastIn');
    expect(titles()).toContain('Animated');
    endExit('Animated');
    expect(titles()).toEqual(['Stuck']);

    fireEvent.click(toastOf('Stuck'));
    expect(toastOf('Stuck').dataset.state).toBe('closing');
    act(() => vi.advanceTimersByTime(EXIT_FALLBACK_MS - 1));
    expect(titles()).toEqual(['Stuck']);
    act(() => vi.advanceTimersByTime(1));
    expect(titles()).toEqual([]);
  });

  it('run the action, keep the toast when asked, and clear everything at once', () => {
    renderToasts();
    const onClick = vi.fn();
    act(() => {
      toast.warning({ title: 'Undo?', dismissible: false, action: { label: 'Undo', onClick, closeOnClick: false } });
      toast.info('Plain');
    });
    fireEvent.click(toastOf('Undo?'));
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(toastOf('Undo?').dataset.state).toBe('open');
    act(() => toast.clear());
    expect(titles()).toEqual([]);
  });

  it('throw outside a provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => render(<Capture />)).toThrow('useToast must be used inside ToastProvider');
  });
});

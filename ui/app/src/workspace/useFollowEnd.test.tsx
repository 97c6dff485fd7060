import { renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useFollowEnd } from './useFollowEnd';

// A viewport of 400 px at the end of 1000 px of content, its offsets set by the test; its resize
// observer is called by the test.
function setUp() {
  const viewport = document.createElement('div');
  viewport.appendChild(document.createElement('div'));
  const box = { top: 600, height: 1000 };
  Object.defineProperty(viewport, 'scrollTop', { get: () => box.top });
  Object.defineProperty(viewport, 'scrollHeight', { get: () => box.height });
  Object.defineProperty(viewport, 'clientHeight', { value: 400 });
  const scrollTo = vi.fn();
  viewport.scrollTo = scrollTo as typeof viewport.scrollTo;
  let resized = () => {};
  vi.stubGlobal(
    'ResizeObserver',
    class {
      constructor(callback: () => void) {
        resized = callback;
      }
      observe() {}
      disconnect() {}
    },
  );
  renderHook(() => useFollowEnd({ current: viewport }));
  const scrolled = () => viewport.dispatchEvent(new Event('scroll'));
  return { viewport, box, scrollTo, scrolled, resized: () => resized() };
}

describe('following the end of the transcript', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('glides on to the end once the scrolling is still, after content grew under a glide', () => {
    const { box, scrollTo, scrolled, resized } = setUp();
    scrolled(); // a glide's last step, at the end
    box.height = 1300; // rows drawn for the first time grew the content
    resized();
    expect(scrollTo).not.toHaveBeenCalled(); // the glide under way is not restarted
    vi.advanceTimersByTime(120);
    expect(scrollTo).toHaveBeenCalledWith({ top: 1300, behavior: 'smooth' });
  });

  it('does not take the reader back when their scroll moved the offset before its event came', () => {
    const { viewport, box, scrollTo, scrolled, resized } = setUp();
    scrolled(); // at the end: the quiet timer runs
    box.top = 0; // Home pressed; its scroll event has not come yet
    vi.advanceTimersByTime(120);
    box.height = 1300;
    resized();
    expect(scrollTo).not.toHaveBeenCalled();
    expect(viewport.style.overflowAnchor).toBe(''); // let go: anchoring is back
  });
});

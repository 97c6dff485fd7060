import { act, fireEvent, render, screen } from '@testing-library/react';
import { useRef, useState, type ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { collectInertTargets, markInert } from './inert';
import { useOverlay } from './OverlayContext';
import { OverlayManager } from './OverlayManager';
import { OverlayProvider } from './OverlayProvider';
import { Portal } from './Portal';
import { lockScroll } from './scrollLock';
import { useFocusTrap } from './useFocusTrap';
import { useLayerIndex } from './useLayerIndex';
import { usePresence } from './usePresence';

// A minimal modal layer built from the overlay hooks, as the kit's modal uses them.
function Dialog({ name, onClose, children }: { name: string; onClose: () => void; children?: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const index = useLayerIndex(true);
  useFocusTrap(ref, index >= 0, { onEscape: onClose });
  return (
    <Portal>
      <div data-vui-layer-index={index} data-testid={`${name}-layer`}>
        <div ref={ref} role="dialog" aria-label={name}>
          <button type="button">{name} first</button>
          {children}
          <button type="button">{name} last</button>
        </div>
      </div>
    </Portal>
  );
}

function NestedDialogs() {
  const [outer, setOuter] = useState(false);
  const [inner, setInner] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOuter(true)}>
        open outer
      </button>
      <p data-testid="page">page</p>
      {outer && (
        <Dialog name="outer" onClose={() => setOuter(false)}>
          <button type="button" onClick={() => setInner(true)}>
            open inner
          </button>
          {inner && <Dialog name="inner" onClose={() => setInner(false)} />}
        </Dialog>
      )}
    </>
  );
}

describe('focus trap', () => {
  it('wraps Tab, closes only the top layer on Escape and returns focus to each opener', () => {
    render(
      <OverlayProvider>
        <NestedDialogs />
      </OverlayProvider>,
    );
    const opener = screen.getByText('open outer');
    opener.focus();
    fireEvent.click(opener);
    expect(document.activeElement).toBe(screen.getByText('outer first'));
    expect(screen.getByTestId('page').parentElement?.getAttribute('aria-hidden')).toBe(null);
    expect(opener.hasAttribute('inert')).toBe(true);

    screen.getByText('outer last').focus();
    expect(fireEvent.keyDown(document.activeElement as Element, { key: 'Tab' })).toBe(false);
    expect(document.activeElement).toBe(screen.getByText('outer first'));
    expect(fireEvent.keyDown(document.activeElement as Element, { key: 'Tab', shiftKey: true })).toBe(false);
    expect(document.activeElement).toBe(screen.getByText('outer last'));

    const innerOpener = screen.getByText('open inner');
    innerOpener.focus();
    fireEvent.click(innerOpener);
    expect(document.activeElement).toBe(screen.getByText('inner first'));
    expect(screen.getByTestId('outer-layer').hasAttribute('inert')).toBe(true);

    fireEvent.keyDown(document.activeElement as Element, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'inner' })).toBeNull();
    expect(screen.getByRole('dialog', { name: 'outer' })).toBeTruthy();
    expect(document.activeElement).toBe(innerOpener);
    expect(screen.getByTestId('outer-layer').hasAttribute('inert')).toBe(false);
    expect(opener.hasAttribute('inert')).toBe(true);

    fireEvent.keyDown(document.activeElement as Element, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
    expect(opener.hasAttribute('inert')).toBe(false);
    expect(opener.hasAttribute('aria-hidden')).toBe(false);
  });

  it('pulls focus that lands outside back in, but leaves focus in a higher layer alone', () => {
    function WithPopover() {
      const index = useLayerIndex(true);
      return (
        <Dialog name="modal" onClose={() => undefined}>
          <Portal>
            <div data-vui-layer-index={index}>
              <button type="button">in popover</button>
            </div>
          </Portal>
        </Dialog>
      );
    }
    render(
      <OverlayProvider>
        <button type="button">outside</button>
        <WithPopover />
      </OverlayProvider>,
    );
    screen.getByText('in popover').focus();
    expect(document.activeElement).toBe(screen.getByText('in popover'));
    expect(fireEvent.keyDown(document.activeElement as Element, { key: 'Tab' })).toBe(true);
    const outside = screen.getByText('outside');
    outside.removeAttribute('inert');
    act(() => outside.focus());
    expect(document.activeElement).toBe(screen.getByText('modal first'));
  });

  it('throws outside an overlay provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    function Reader() {
      useOverlay();
      return null;
    }
    expect(() => render(<Reader />)).toThrow('Velmora UI overlay components must be rendered inside OverlayProvider.');
  });
});

describe('scroll lock', () => {
  afterEach(() => {
    document.body.removeAttribute('style');
  });

  it.each([
    ['first released first', [0, 1]],
    ['last released first', [1, 0]],
  ])('nested locks leave the body as before, %s', (_order, releaseOrder) => {
    const manager = new OverlayManager();
    document.body.style.overflow = 'scroll';
    document.body.style.position = 'relative';
    const releases = [lockScroll(manager, document), lockScroll(manager, document)];
    expect(document.body.style.overflow).toBe('hidden');
    for (const index of releaseOrder) {
      releases[index]?.();
      releases[index]?.();
    }
    expect(document.body.style.overflow).toBe('scroll');
    expect(document.body.style.position).toBe('relative');
    expect(manager.scrollLocks.size).toBe(0);
  });

  it('fixes the body on touch Apple devices and scrolls back on release', () => {
    const manager = new OverlayManager();
    const agent = vi.spyOn(window.navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (iPhone)');
    const scrollTo = vi.spyOn(window, 'scrollTo').mockImplementation(() => undefined);
    Object.defineProperty(window, 'scrollY', { configurable: true, value: 120 });
    const release = lockScroll(manager, document);
    expect(document.body.style).toMatchObject({ position: 'fixed', top: '-120px', width: '100%', right: '0px' });
    release();
    expect(document.body.style.position).toBe('');
    expect(scrollTo).toHaveBeenCalledWith(0, 120);
    agent.mockRestore();
    scrollTo.mockRestore();
    Object.defineProperty(window, 'scrollY', { configurable: true, value: 0 });
  });
});

describe('inert marks', () => {
  it('collect lower layers and the siblings up to the body, and restore in any order', () => {
    document.body.innerHTML = `
      <main id="app"><p id="content" aria-hidden="false"></p>
        <div class="vui-overlay-root" id="root">
          <div data-vui-layer-index="0" id="low"></div>
          <div id="plain"></div>
          <div data-vui-layer-index="1" id="top"><div id="trapped"></div></div>
          <div data-vui-layer-index="2" id="above"></div>
        </div>
      </main><aside id="aside" inert></aside>`;
    const byId = (id: string) => document.getElementById(id) as HTMLElement;
    const targets = collectInertTargets(byId('trapped'));
    expect(targets.map((element) => element.id)).toEqual(['low', 'content', 'aside']);

    const manager = new OverlayManager();
    const first = markInert(manager, targets);
    const second = markInert(manager, [byId('content')]);
    expect(byId('content').getAttribute('aria-hidden')).toBe('true');
    first();
    expect(byId('content').hasAttribute('inert')).toBe(true);
    expect(byId('low').hasAttribute('inert')).toBe(false);
    expect(byId('aside').hasAttribute('inert')).toBe(true);
    expect(byId('aside').hasAttribute('aria-hidden')).toBe(false);
    second();
    expect(byId('content').hasAttribute('inert')).toBe(false);
    expect(byId('content').getAttribute('aria-hidden')).toBe('false');
    document.body.innerHTML = '';
  });
});

describe('usePresence', () => {
  it('passes through opening and closing states around the duration', () => {
    vi.useFakeTimers();
    const seen: string[] = [];
    function Probe({ open }: { open: boolean }) {
      const { present, state } = usePresence(open, 100);
      seen.push(`${present}:${state}`);
      return null;
    }
    const { rerender } = render(<Probe open={false} />);
    rerender(<Probe open />);
    act(() => vi.advanceTimersByTime(150));
    rerender(<Probe open={false} />);
    act(() => vi.advanceTimersByTime(150));
    expect([...new Set(seen)]).toEqual(['false:closed', 'true:opening', 'true:open', 'true:closing']);
    expect(seen.at(-1)).toBe('false:closed');
    vi.useRealTimers();
  });
});

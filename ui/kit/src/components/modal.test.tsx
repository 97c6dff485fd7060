import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';

import { KitRootProvider } from '../root/KitRootProvider';
import { Modal } from './Modal';
import { overlayBackground, parseDuration } from './modalStyle';

describe('modal timing and overlay colour', () => {
  it.each([
    ['120ms', 120],
    ['0.3s', 300],
    [250, 250],
    ['90', 90],
    ['-5ms', 0],
    ['soon', 380],
    [undefined, 380],
  ])('duration %s is %i ms', (value, expected) => {
    expect(parseDuration(value)).toBe(expected);
  });

  it.each([
    ['transparent', 0.5, 'rgb(0 0 0 / 0.001)'],
    ['#000', 0, 'rgb(0 0 0 / 0.001)'],
    ['#102030', 0.4, 'rgb(16 32 48 / 0.4)'],
    ['#abc', 2, 'rgb(170 187 204 / 1)'],
    ['var(--vui-bg)', 0.25, 'color-mix(in srgb, var(--vui-bg) 25%, transparent)'],
  ])('overlay %s at %s is %s', (color, opacity, expected) => {
    expect(overlayBackground(color, opacity)).toBe(expected);
  });
});

function Harness({ onOpenChange }: { onOpenChange: (open: boolean) => void }) {
  const [open, setOpen] = useState(false);
  return (
    <KitRootProvider locale="en" testId="kit">
      <button type="button" onClick={() => setOpen(true)}>
        open
      </button>
      <Modal
        open={open}
        onOpenChange={(next) => {
          onOpenChange(next);
          setOpen(next);
        }}
        ariaLabel="Terms"
        testId="terms"
        maxWidth={520}
      >
        <Modal.Body>
          <button type="button">inside</button>
        </Modal.Body>
        <Modal.Footer>
          <Modal.Close onClick={(event) => event.currentTarget.dataset.clicked === 'keep' && event.preventDefault()}>
            Done
          </Modal.Close>
        </Modal.Footer>
      </Modal>
    </KitRootProvider>
  );
}

describe('Modal', () => {
  it('closes on a backdrop press even when clear, but not on a press that starts inside', () => {
    const onOpenChange = vi.fn();
    render(<Harness onOpenChange={onOpenChange} />);
    screen.getByText('open').focus();
    fireEvent.click(screen.getByText('open'));
    const layer = screen.getByTestId('terms');
    expect(layer.style.background).toContain('0.001');
    expect(layer.style.zIndex).toBe('1000');
    expect(layer.parentElement?.className).toBe('vui-overlay-root');
    expect(screen.getByRole('dialog', { name: 'Terms' }).getAttribute('aria-modal')).toBe('true');
    expect(document.activeElement).toBe(screen.getByText('inside'));
    expect(document.body.style.overflow).toBe('hidden');

    fireEvent.pointerDown(screen.getByText('inside'));
    fireEvent.pointerUp(layer);
    expect(onOpenChange).not.toHaveBeenCalled();
    fireEvent.pointerDown(layer);
    expect(onOpenChange).toHaveBeenCalledWith(false);
    expect(document.body.style.overflow).toBe('');
    expect(document.activeElement).toBe(screen.getByText('open'));
  });

  it('blurs the page behind its layer from clear while opening and back while closing', () => {
    vi.useFakeTimers();
    try {
      render(<Harness onOpenChange={() => undefined} />);
      const page = screen.getByText('open');
      fireEvent.click(page);
      // The page behind is what the layer's focus trap makes inert: here the button beside it.
      expect(page.getAttribute('data-vui-backdrop')).toBe('opening');
      expect(page.style.getPropertyValue('--vui-backdrop-blur')).toBe('10px');
      expect(page.style.getPropertyValue('--vui-backdrop-duration')).toMatch(/^\d+ms$/);
      expect(screen.getByTestId('terms').style.backdropFilter).toBe('');
      act(() => vi.advanceTimersByTime(1000));
      expect(page.getAttribute('data-vui-backdrop')).toBe('open');
      fireEvent.keyDown(document.activeElement as Element, { key: 'Escape' });
      expect(page.getAttribute('data-vui-backdrop')).toBe('closing');
      act(() => vi.advanceTimersByTime(1000));
      expect(page.hasAttribute('data-vui-backdrop')).toBe(false);
      expect(page.style.getPropertyValue('--vui-backdrop-blur')).toBe('');
    } finally {
      vi.useRealTimers();
    }
  });

  it('closes by Escape and by its close part unless the click was prevented', () => {
    const onOpenChange = vi.fn();
    render(<Harness onOpenChange={onOpenChange} />);
    fireEvent.click(screen.getByText('open'));
    const done = screen.getByText('Done');
    done.dataset.clicked = 'keep';
    fireEvent.click(done);
    expect(onOpenChange).not.toHaveBeenCalled();
    done.dataset.clicked = '';
    fireEvent.click(done);
    expect(onOpenChange).toHaveBeenLastCalledWith(false);
    fireEvent.click(screen.getByText('open'));
    fireEvent.keyDown(document.activeElement as Element, { key: 'Escape' });
    expect(onOpenChange).toHaveBeenCalledTimes(2);
  });
});

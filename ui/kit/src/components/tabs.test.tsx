import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { KitRootProvider } from '../root/KitRootProvider';
import { CLIPBOARD_COPY_FAILED } from './copyText';
import { CopyIconButton } from './CopyIconButton';
import { fadeOpacity } from './scrollFade';
import { Tabs } from './Tabs';
import { wheelDelta } from './TabsList';

function Compound() {
  const [value, setValue] = useState('one');
  return (
    <Tabs.Root value={value} onValueChange={setValue}>
      <Tabs.List aria-label="Sections">
        <Tabs.Trigger value="one">One</Tabs.Trigger>
        <Tabs.Trigger value="two words">Two</Tabs.Trigger>
        <Tabs.Trigger value="three">Three</Tabs.Trigger>
      </Tabs.List>
      <Tabs.Content value="one">first panel</Tabs.Content>
      <Tabs.Content value="two words">
        <input aria-label="kept" defaultValue="" />
      </Tabs.Content>
      <Tabs.Content value="three">third panel</Tabs.Content>
    </Tabs.Root>
  );
}

describe('Tabs', () => {
  it('wraps the arrow keys over triggers, moving focus and activation together', () => {
    render(<Compound />);
    const one = screen.getByRole('tab', { name: 'One' });
    one.focus();
    fireEvent.keyDown(one, { key: 'ArrowLeft' });
    const three = screen.getByRole('tab', { name: 'Three' });
    expect(document.activeElement).toBe(three);
    expect(three.getAttribute('aria-selected')).toBe('true');
    expect(three.tabIndex).toBe(0);
    expect(one.tabIndex).toBe(-1);
    fireEvent.keyDown(three, { key: 'ArrowRight' });
    expect(document.activeElement).toBe(one);
    fireEvent.keyDown(one, { key: 'End' });
    expect(document.activeElement).toBe(three);
  });

  it('keeps inactive panels mounted but inert and hidden, with ids from the value', () => {
    render(<Compound />);
    const kept = screen.getByLabelText('kept') as HTMLInputElement;
    const panel = kept.closest('[role="tabpanel"]') as HTMLElement;
    expect(panel.hasAttribute('inert')).toBe(true);
    expect(panel.getAttribute('aria-hidden')).toBe('true');
    expect(panel.id).toMatch(/-panel-two_20words$/);
    fireEvent.click(screen.getByRole('tab', { name: 'Two' }));
    fireEvent.change(kept, { target: { value: 'typed' } });
    fireEvent.click(screen.getByRole('tab', { name: 'One' }));
    expect(panel.hasAttribute('inert')).toBe(true);
    expect(kept.value).toBe('typed');
    expect(screen.getByRole('tab', { name: 'Two' }).getAttribute('aria-controls')).toBe(panel.id);
  });

  it('in items mode selects the first item for an unknown value and renders nothing without items', () => {
    const { rerender, container } = render(
      <Tabs
        items={[
          { value: 'a', label: 'A', content: 'alpha' },
          { value: 'b', label: 'B' },
        ]}
        value="zzz"
        testId="t"
      />,
    );
    expect(screen.getByTestId('t-a').getAttribute('aria-selected')).toBe('true');
    expect(screen.getByTestId('t').className).toBe('vui-tabs');
    rerender(<Tabs items={[]} />);
    expect(container.innerHTML).toBe('');
  });

  it('throws for a part outside the root', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => render(<Tabs.Trigger value="x">x</Tabs.Trigger>)).toThrow('Tabs.* must be used inside <Tabs.Root>.');
  });

  it.each([
    [{ deltaX: 0, deltaY: 3, deltaMode: 1 }, 96],
    [{ deltaX: -40, deltaY: 10, deltaMode: 0 }, -40],
    [{ deltaX: 0, deltaY: 1, deltaMode: 2 }, 300],
  ])('wheel %o scrolls by %i', (event, expected) => {
    expect(wheelDelta(event, 300)).toBe(expected);
  });
});

describe('ScrollArea fades', () => {
  const base = { h: 32, visible: true, start: 10, fadeDistance: 100, maxOpacity: 0.8, mode: 'scroll' as const };
  it.each([
    [0, base, 0],
    [10, base, 0],
    [60, base, 0.4],
    [500, base, 0.8],
    [1, { ...base, start: 0, fadeDistance: 0 }, 0.8],
    [0, { ...base, mode: 'static' as const }, 0.8],
  ])('at distance %i', (distance, settings, expected) => {
    expect(fadeOpacity(distance, settings)).toBeCloseTo(expected);
  });
});

describe('CopyIconButton', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('falls back to the copy command, shows the check mark for a while and toasts', async () => {
    vi.useFakeTimers();
    const execCommand = vi.fn(() => true);
    Object.defineProperty(document, 'execCommand', { configurable: true, value: execCommand });
    const onCopied = vi.fn();
    const outer = vi.fn();
    render(
      <KitRootProvider locale="en">
        <div onClick={outer}>
          <CopyIconButton text="secret path" onCopied={onCopied} resetMs={500} testId="copy" />
        </div>
      </KitRootProvider>,
    );
    await act(async () => {
      fireEvent.click(screen.getByTestId('copy'));
    });
    expect(execCommand).toHaveBeenCalledWith('copy');
    expect(document.querySelector('textarea')).toBeNull();
    expect(outer).not.toHaveBeenCalled();
    expect(onCopied).toHaveBeenCalledTimes(1);
    expect(screen.getByText('Copied').className).toBe('vui-toast-title');
    expect(screen.getByTestId('copy').getAttribute('aria-label')).toBe('Copy');
    act(() => vi.advanceTimersByTime(500));
    expect((screen.getByTestId('copy') as HTMLButtonElement).disabled).toBe(false);
  });

  it('builds a text given as a function only at the press', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    const build = vi.fn(() => 'built at the press');
    render(
      <KitRootProvider locale="en">
        <CopyIconButton text={build} testId="copy" />
      </KitRootProvider>,
    );
    expect(build).not.toHaveBeenCalled();
    await act(async () => {
      fireEvent.click(screen.getByTestId('copy'));
    });
    expect(build).toHaveBeenCalledTimes(1);
    expect(writeText).toHaveBeenCalledWith('built at the press');
    Reflect.deleteProperty(navigator, 'clipboard');
  });

  it('reports a refused copy and stays usable', async () => {
    Object.defineProperty(document, 'execCommand', { configurable: true, value: () => false });
    const onCopyError = vi.fn();
    render(
      <KitRootProvider locale="en">
        <CopyIconButton text="x" onCopyError={onCopyError} errorMessage="" testId="copy" />
      </KitRootProvider>,
    );
    await act(async () => {
      fireEvent.click(screen.getByTestId('copy'));
    });
    expect(onCopyError.mock.calls[0]?.[0]).toEqual(new Error(CLIPBOARD_COPY_FAILED));
    expect(document.querySelector('.vui-toast')).toBeNull();
    expect((screen.getByTestId('copy') as HTMLButtonElement).disabled).toBe(false);
  });
});

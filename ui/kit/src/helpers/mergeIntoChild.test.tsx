import { fireEvent, render, screen } from '@testing-library/react';
import { createRef } from 'react';
import { describe, expect, it, vi } from 'vitest';

import { mergeIntoChild } from './mergeIntoChild';

describe('mergeIntoChild', () => {
  it('runs the child handler first and the component one only when not prevented', () => {
    const calls: string[] = [];
    const own = vi.fn(() => calls.push('own'));
    const { rerender } = render(
      mergeIntoChild(
        <a href="#x" onClick={() => calls.push('child')}>
          link
        </a>,
        { onClick: own },
      ),
    );
    fireEvent.click(screen.getByText('link'));
    expect(calls).toEqual(['child', 'own']);

    rerender(
      mergeIntoChild(
        <a
          href="#x"
          onClick={(event) => {
            calls.push('child');
            event.preventDefault();
          }}
        >
          link
        </a>,
        { onClick: own },
      ),
    );
    fireEvent.click(screen.getByText('link'));
    expect(calls).toEqual(['child', 'own', 'child']);
  });

  it('joins classes, lets the child win on props and styles, and combines refs', () => {
    const ownRef = createRef<HTMLElement>();
    const childRef = createRef<HTMLAnchorElement>();
    render(
      mergeIntoChild(
        <a ref={childRef} href="#x" className="child" title="child" style={{ color: 'red' }}>
          link
        </a>,
        { className: 'own', title: 'own', style: { color: 'blue', margin: '4px' }, ref: ownRef },
      ),
    );
    const link = screen.getByText('link');
    expect(link.className).toBe('own child');
    expect(link.title).toBe('child');
    expect(link.style.color).toBe('red');
    expect(link.style.margin).toBe('4px');
    expect(ownRef.current).toBe(link);
    expect(childRef.current).toBe(link);
  });

  it('blocks clicks, presses and Enter or Space when disabled, and disables native controls', () => {
    const onClick = vi.fn();
    const onKeyDown = vi.fn();
    render(
      <>
        {mergeIntoChild(
          <a href="#x" onClick={onClick} onKeyDown={onKeyDown}>
            link
          </a>,
          { disabled: true },
        )}
        {mergeIntoChild(<button type="button">native</button>, { 'aria-disabled': true })}
      </>,
    );
    const link = screen.getByText('link');
    expect(link.getAttribute('aria-disabled')).toBe('true');
    expect(link.hasAttribute('disabled')).toBe(false);
    expect(fireEvent.click(link)).toBe(false);
    expect(fireEvent.keyDown(link, { key: 'Enter' })).toBe(false);
    expect(fireEvent.keyDown(link, { key: ' ' })).toBe(false);
    fireEvent.keyDown(link, { key: 'a' });
    expect(onClick).not.toHaveBeenCalled();
    expect(onKeyDown).toHaveBeenCalledTimes(1);
    expect((screen.getByText('native') as HTMLButtonElement).disabled).toBe(true);
  });

  it('renders nothing for a child that is not an element', () => {
    expect(mergeIntoChild('text', {})).toBeNull();
  });
});

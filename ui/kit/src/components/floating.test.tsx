import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState, type ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { KitRootProvider } from '../root/KitRootProvider';
import { ActionMenu, type ActionMenuItem } from './ActionMenu';
import { Button } from './Button';
import { ConfirmDialog } from './ConfirmDialog';
import { Popover } from './Popover';
import { Select, type SelectItem } from './Select';
import { placeSubmenu } from './submenuPlacement';

const kit = (children: ReactNode) => render(<KitRootProvider locale="en">{children}</KitRootProvider>);

const fruits: SelectItem[] = [
  { value: 'apple', label: 'Apple' },
  { value: 'apricot', label: 'Apricot', disabled: true },
  { value: 'banana', label: 'Banana' },
  { value: 'blueberry', label: 'Blueberry' },
  { value: 'cherry', label: 'Cherry', triggerLabel: 'Cherry (red)' },
];

function FruitSelect(props: {
  initial?: string | null;
  onValueChange?: (value: string | null) => void;
  onClear?: () => void;
}) {
  const [value, setValue] = useState<string | null>(props.initial ?? null);
  return (
    <Select
      items={fruits}
      value={value}
      clearable
      selectedFallbackLabel="Gone"
      onClear={props.onClear}
      onValueChange={(next) => {
        props.onValueChange?.(next);
        setValue(next);
      }}
      testId="fruit"
    />
  );
}

const combobox = () => screen.getByRole('combobox');
const highlighted = () => document.querySelector('[data-highlighted="true"]')?.textContent;
const key = (name: string) => fireEvent.keyDown(document.activeElement as Element, { key: name });
/** The element the focused list names as its active descendant. */
const activeDescendant = () => {
  const id = document.activeElement?.getAttribute('aria-activedescendant');
  return id ? document.getElementById(id) : null;
};

describe('Select', () => {
  afterEach(() => vi.useRealTimers());

  it('opens on ArrowDown with focus on the list and the highlight where it was', () => {
    kit(<FruitSelect initial="banana" />);
    combobox().focus();
    key('ArrowDown');
    expect(combobox().getAttribute('aria-expanded')).toBe('true');
    expect(document.activeElement).toBe(screen.getByRole('listbox', { hidden: true }));
    expect(highlighted()).toBe('Banana');
    expect(screen.getByTestId('fruit-popover-content')).toBeTruthy();
  });

  it('moves the highlight over enabled items with wrap-around and chooses with Enter once', () => {
    const onValueChange = vi.fn();
    kit(<FruitSelect onValueChange={onValueChange} />);
    combobox().focus();
    key('Enter');
    expect(highlighted()).toBe('Apple');
    key('ArrowDown');
    expect(highlighted()).toBe('Banana');
    key('End');
    expect(highlighted()).toBe('Cherry');
    key('ArrowDown');
    expect(highlighted()).toBe('Apple');
    key('ArrowUp');
    expect(highlighted()).toBe('Cherry');
    key('Enter');
    expect(onValueChange).toHaveBeenCalledTimes(1);
    expect(onValueChange).toHaveBeenCalledWith('cherry');
    expect(combobox().getAttribute('aria-expanded')).toBe('false');
    expect(screen.getByText('Cherry (red)').className).toBe('vui-combobox-trigger-label');
  });

  it('names the highlighted option as the active descendant of the listbox as the highlight moves', () => {
    kit(<FruitSelect initial="banana" />);
    combobox().focus();
    key('ArrowDown');
    const ids = [...document.querySelectorAll('[role="option"]')].map((option) => option.id);
    expect(new Set(ids).size).toBe(fruits.length);
    expect(activeDescendant()?.textContent).toBe('Banana');
    for (const [name, label] of [
      ['ArrowDown', 'Blueberry'],
      ['Home', 'Apple'],
      ['ArrowUp', 'Cherry'],
      ['a', 'Apple'],
    ]) {
      key(name as string);
      expect(activeDescendant()?.textContent).toBe(label);
      expect(activeDescendant()?.getAttribute('role')).toBe('option');
    }
  });

  it('type-ahead extends within 600 ms and starts over after a pause', () => {
    vi.useFakeTimers();
    kit(<FruitSelect />);
    combobox().focus();
    key('ArrowDown');
    key('b');
    key('l');
    expect(highlighted()).toBe('Blueberry');
    act(() => vi.advanceTimersByTime(600));
    key('c');
    expect(highlighted()).toBe('Cherry');
    key('a');
    expect(highlighted()).toBe('Cherry');
  });

  it('shows the fallback label for a missing value and clears through onClear or with null', () => {
    const onClear = vi.fn();
    const onValueChange = vi.fn();
    const { unmount } = kit(<FruitSelect initial="durian" onClear={onClear} onValueChange={onValueChange} />);
    expect(screen.getByText('Gone')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    expect(onClear).toHaveBeenCalledTimes(1);
    expect(onValueChange).not.toHaveBeenCalled();
    expect(combobox().getAttribute('aria-expanded')).toBe('false');
    unmount();
    kit(<FruitSelect initial="apple" onValueChange={onValueChange} />);
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    expect(onValueChange).toHaveBeenCalledWith(null);
    expect(screen.getByText('Not selected').className).toBe('vui-combobox-placeholder');
  });

  it('lists nothing with the empty text', () => {
    kit(<Select items={[]} value={null} />);
    fireEvent.click(combobox());
    expect(screen.getByText('No options').className).toBe('vui-combobox-empty');
  });
});

describe('ActionMenu', () => {
  const run = vi.fn();
  const remove = vi.fn();
  const items: ActionMenuItem[] = [
    { key: 'rename', label: 'Rename', onSelect: run },
    { key: 'archive', label: 'Archive', disabled: true },
    {
      key: 'delete',
      label: 'Delete',
      tone: 'danger',
      separatorBefore: true,
      confirm: { message: 'Really?' },
      onSelect: remove,
    },
  ];

  it('focuses its list on opening and activates only after a highlight', () => {
    kit(<ActionMenu trigger={<Button>Menu</Button>} items={items} testId="menu" />);
    fireEvent.click(screen.getByText('Menu'));
    expect(document.activeElement).toBe(screen.getByRole('menu', { hidden: true }));
    key('Enter');
    expect(run).not.toHaveBeenCalled();
    key('ArrowDown');
    expect(screen.getByTestId('menu-rename').dataset.highlighted).toBe('true');
    key('ArrowDown');
    expect(screen.getByTestId('menu-delete').dataset.highlighted).toBe('true');
    key('ArrowDown');
    key('Enter');
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('names no item before a highlight, then the highlighted one; ArrowUp from none goes to the last', () => {
    kit(<ActionMenu trigger={<Button>Menu</Button>} items={items} testId="menu" />);
    fireEvent.click(screen.getByText('Menu'));
    expect(document.activeElement?.hasAttribute('aria-activedescendant')).toBe(false);
    key('ArrowUp');
    expect(activeDescendant()).toBe(screen.getByTestId('menu-delete'));
    key('ArrowUp');
    expect(activeDescendant()).toBe(screen.getByTestId('menu-rename'));
  });

  it('runs a confirmed item only after confirmation, and Escape runs nothing', () => {
    kit(<ActionMenu trigger={<Button>Menu</Button>} items={items} testId="menu" />);
    fireEvent.click(screen.getByText('Menu'));
    fireEvent.click(screen.getByTestId('menu-delete'));
    expect(screen.getByRole('dialog').textContent).toContain('Really?');
    key('Escape');
    expect(remove).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('Menu'));
    fireEvent.click(screen.getByTestId('menu-delete'));
    const confirm = screen
      .getAllByRole('button', { name: 'Delete' })
      .find((button) => button.closest('.vui-modal-footer'));
    fireEvent.click(confirm as HTMLElement);
    expect(remove).toHaveBeenCalledTimes(1);
  });

  it("keeps the trigger's title off while the menu is open", () => {
    kit(
      <ActionMenu
        trigger={
          <Button type="button" title="Choose language">
            Menu
          </Button>
        }
        items={items}
        testId="menu"
      />,
    );
    const trigger = screen.getByText('Menu').closest('button') as HTMLButtonElement;
    expect(trigger.title).toBe('Choose language');
    fireEvent.click(trigger);
    expect(trigger.hasAttribute('title')).toBe(false);
    key('Escape');
    expect(trigger.title).toBe('Choose language');
  });

  it('renders only the trigger without items', () => {
    kit(<ActionMenu trigger={<Button>Lonely</Button>} items={[]} />);
    fireEvent.click(screen.getByText('Lonely'));
    expect(screen.queryByRole('menu', { hidden: true })).toBeNull();
  });

  it.each([
    ['right when it fits', { left: 100, right: 300, top: 50 }, 'right', 0, 0],
    ['left when the right is short', { left: 600, right: 780, top: 50 }, 'left', 0, 0],
    ['shifted up near the bottom', { left: 100, right: 300, top: 560 }, 'right', 0, -172],
    ['right when neither side fits and the rooms are equal', { left: 150, right: 650, top: 0 }, 'right', -68, 12],
  ])('places a submenu %s', (_name, row, side, shiftX, shiftY) => {
    const placement = placeSubmenu(row, { width: 200, height: 200 }, { width: 800, height: 600 });
    expect(placement).toMatchObject({ side, shiftX, shiftY });
  });
});

describe('ConfirmDialog', () => {
  it('cannot be closed in any way while loading', () => {
    const onCancel = vi.fn();
    const onOpenChange = vi.fn();
    kit(
      <ConfirmDialog open loading title="Sign out?" onCancel={onCancel} onOpenChange={onOpenChange} testId="confirm" />,
    );
    key('Escape');
    fireEvent.pointerDown(screen.getByTestId('confirm'));
    fireEvent.click(screen.getByTestId('confirm-cancel'));
    for (const button of screen.getAllByRole('button', { name: 'Close' })) fireEvent.click(button);
    expect(onCancel).not.toHaveBeenCalled();
    expect(onOpenChange).not.toHaveBeenCalled();
    expect(screen.getByTestId('confirm-confirm').getAttribute('aria-busy')).toBe('true');
  });

  it('cancels by Escape: onCancel, then closing', () => {
    const calls: string[] = [];
    kit(
      <ConfirmDialog
        open
        title="Sign out?"
        onCancel={() => calls.push('cancel')}
        onOpenChange={(open) => calls.push(`open:${open}`)}
        onConfirm={() => calls.push('confirm')}
        testId="confirm"
      />,
    );
    fireEvent.click(screen.getByTestId('confirm-confirm'));
    key('Escape');
    expect(calls).toEqual(['confirm', 'cancel', 'open:false']);
  });
});

describe('Popover', () => {
  it('toggles from its trigger, closes on an outside press unless prevented, and returns focus', () => {
    const onInteractOutside = vi.fn((event: PointerEvent) => event.preventDefault());
    kit(
      <>
        <button type="button">outside</button>
        <Popover trigger={<Button>Open</Button>} onInteractOutside={onInteractOutside} testId="pop" p={3}>
          <button type="button">inner</button>
        </Popover>
      </>,
    );
    const trigger = screen.getByText('Open').closest('button') as HTMLButtonElement;
    trigger.focus();
    fireEvent.click(trigger);
    const content = screen.getByTestId('pop-content');
    expect(content.style.padding).toBe('12px');
    expect(content.dataset.layer).toBe('dropdown');
    expect(content.style.zIndex).toBe('1010');
    expect(document.activeElement).toBe(screen.getByText('inner'));
    fireEvent.pointerDown(screen.getByText('outside'));
    expect(onInteractOutside).toHaveBeenCalledTimes(1);
    expect(trigger.getAttribute('aria-expanded')).toBe('true');
    key('Escape');
    expect(trigger.getAttribute('aria-expanded')).toBe('false');
    expect(document.activeElement).toBe(trigger);
  });

  it('leaves focus where it moved when it closes after focus went elsewhere', () => {
    function Controlled() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <Popover trigger={<Button>Open</Button>} open={open} onOpenChange={setOpen} testId="pop">
            <button type="button">inner</button>
          </Popover>
          <button type="button" onClick={() => setOpen(false)}>
            next
          </button>
        </>
      );
    }
    kit(<Controlled />);
    const trigger = screen.getByText('Open').closest('button') as HTMLButtonElement;
    trigger.focus();
    fireEvent.click(trigger);
    expect(document.activeElement).toBe(screen.getByText('inner'));
    const next = screen.getByText('next');
    next.focus();
    fireEvent.click(next);
    expect(trigger.getAttribute('aria-expanded')).toBe('false');
    expect(document.activeElement).toBe(next);
  });
});

// A single-choice combobox: a field-like trigger and a listbox in a popover, with keyboard
// highlight, type-ahead and an optional clear button; also as Select.Root with its parts.
import {
  Children,
  isValidElement,
  useEffect,
  useId,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type ReactNode,
} from 'react';
import { LuCheck, LuChevronsUpDown, LuX } from 'react-icons/lu';

import { useKitCopy } from '../copy/KitCopyContext';
import { cx } from '../helpers/cx';
import type { StyleProps } from '../helpers/styleProps';
import { Button } from './Button';
import { floatingColorStyle, FloatingOutline } from './FloatingOutline';
import { plainText } from './plainText';
import { Popover } from './Popover';
import { listItemId, useListNavigation } from './useListNavigation';
import type { Size } from './variants';

const TYPE_AHEAD_RESET_MS = 600;

export interface SelectItem {
  value: string;
  label: ReactNode;
  triggerLabel?: ReactNode;
  searchText?: string;
  disabled?: boolean;
}

export interface SelectProps extends Omit<StyleProps, 'size'> {
  items: SelectItem[];
  value: string | null;
  onValueChange?: (value: string | null) => void;
  placeholder?: ReactNode;
  selectedFallbackLabel?: ReactNode;
  clearable?: boolean;
  disabled?: boolean;
  emptyText?: ReactNode;
  size?: Size;
  maxHeight?: number | string;
  onClear?: () => void;
  showChevron?: boolean;
  clearLabel?: string;
  ariaLabel?: string;
  floatingLabel?: ReactNode;
  floatingColor?: string;
  className?: string;
  style?: CSSProperties;
  testId?: string;
}

/** The highlighted value: the user's while usable, else the chosen one, else the first enabled. */
export function effectiveHighlight(items: SelectItem[], userHighlight: string | null, value: string | null) {
  const enabled = items.filter((item) => !item.disabled);
  const usable = (candidate: string | null) => candidate !== null && enabled.some((item) => item.value === candidate);
  if (usable(userHighlight)) return userHighlight;
  if (usable(value)) return value;
  return enabled[0]?.value ?? null;
}

function SelectBase({
  items,
  value,
  onValueChange,
  placeholder,
  selectedFallbackLabel,
  clearable = false,
  disabled = false,
  emptyText,
  size = 3,
  maxHeight = 280,
  onClear,
  showChevron = true,
  clearLabel,
  ariaLabel,
  floatingLabel,
  floatingColor,
  className,
  style,
  testId,
  ...styleProps
}: SelectProps) {
  const { copy } = useKitCopy();
  const listId = useId();
  const [open, setOpen] = useState(false);
  const [userHighlight, setUserHighlight] = useState<string | null>(null);
  const list = useRef<HTMLDivElement>(null);

  const chosen = items.find((item) => item.value === value);
  const hasValue = value !== null && value !== undefined;
  const shownLabel = chosen ? (chosen.triggerLabel ?? chosen.label) : hasValue ? selectedFallbackLabel : undefined;
  const showsPlaceholder = shownLabel === undefined || shownLabel === null;
  const placeholderText = placeholder ?? copy.common.selectValue;
  const highlight = effectiveHighlight(items, userHighlight, value);
  const floating = floatingLabel !== undefined && floatingLabel !== null;

  useEffect(() => {
    if (!open) setUserHighlight(null);
  }, [open]);

  const choose = (item: SelectItem) => {
    if (item.disabled) return;
    onValueChange?.(item.value);
    setOpen(false);
  };

  const navigation = useListNavigation({
    items,
    keyOf: (item) => item.value,
    textOf: (item) => item.searchText ?? plainText(item.label),
    usable: (item) => !item.disabled,
    highlight,
    onHighlight: setUserHighlight,
    onActivate: choose,
    onClose: () => setOpen(false),
    arrowUpFromNone: 'first',
    typeAheadResetMs: TYPE_AHEAD_RESET_MS,
    idPrefix: listId,
    open,
    listRef: list,
  });

  const onKeyDown = (event: KeyboardEvent) => {
    if (disabled) return;
    const { key } = event;
    if (open) navigation.onKeyDown(event);
    else if (key === 'ArrowDown' || key === 'ArrowUp' || key === 'Enter' || key === ' ') {
      event.preventDefault();
      setOpen(true);
    }
  };

  const clear = () => {
    setOpen(false);
    if (onClear) onClear();
    else onValueChange?.(null);
  };

  const trigger = (
    <Button
      asChild
      v="surface"
      size={size}
      fullWidth
      pressAnimation="none"
      disabled={disabled}
      className={cx('vui-combobox-trigger', floating && 'vui-floating-field', className)}
      style={{ ...(floatingColorStyle(floatingColor) as CSSProperties), ...style }}
      data-state={open ? 'open' : 'closed'}
      data-floating={floating && (open || hasValue) ? 'true' : undefined}
      data-focused={floating && open ? 'true' : undefined}
      testId={testId}
      {...styleProps}
    >
      <div
        role="combobox"
        tabIndex={disabled ? -1 : 0}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={listId}
        aria-label={ariaLabel ?? plainText(showsPlaceholder ? placeholderText : shownLabel)}
        onKeyDown={onKeyDown}
      >
        {floating && <FloatingOutline label={floatingLabel} />}
        {floating && <span className="vui-floating-field-label">{floatingLabel}</span>}
        <span className="vui-button-label">
          <span className={showsPlaceholder ? 'vui-combobox-placeholder' : 'vui-combobox-trigger-label'}>
            {showsPlaceholder ? placeholderText : shownLabel}
          </span>
        </span>
        <span className="vui-combobox-trigger-actions">
          {clearable && hasValue && !disabled && (
            <button
              type="button"
              className="vui-combobox-clear"
              aria-label={clearLabel ?? copy.common.clear}
              onKeyDown={(event) => event.stopPropagation()}
              onPointerDown={(event) => {
                event.preventDefault();
                event.stopPropagation();
              }}
              onMouseDown={(event) => event.preventDefault()}
              onClick={(event) => {
                event.preventDefault();
                event.stopPropagation();
                clear();
              }}
            >
              <LuX size={14} />
            </button>
          )}
          {showChevron && <LuChevronsUpDown size={15} aria-hidden="true" />}
        </span>
      </div>
    </Button>
  );

  return (
    <Popover
      trigger={trigger}
      open={open}
      onOpenChange={setOpen}
      className="vui-select-content"
      testId={testId ? `${testId}-popover` : undefined}
      align="start"
      sideOffset={4}
      matchTriggerWidth
      disabled={disabled}
      onOpenAutoFocus={(event) => {
        event.preventDefault();
        list.current?.focus({ preventScroll: true });
      }}
    >
      <div
        ref={list}
        role="listbox"
        id={listId}
        tabIndex={-1}
        aria-activedescendant={navigation.activeId}
        className="vui-combobox-scroll vui-combobox-options"
        style={{ maxHeight }}
        onKeyDown={onKeyDown}
      >
        {items.length === 0 ? (
          <div className="vui-combobox-empty">{emptyText ?? copy.common.noOptions}</div>
        ) : (
          items.map((item, index) => {
            const selected = item.value === value;
            return (
              <button
                key={item.value}
                id={listItemId(listId, index)}
                type="button"
                role="option"
                tabIndex={-1}
                aria-selected={selected}
                disabled={item.disabled}
                className="vui-combobox-option"
                data-vui-select-value={item.value}
                data-selected={selected ? 'true' : 'false'}
                data-highlighted={item.value === highlight ? 'true' : 'false'}
                onPointerMove={() => {
                  if (!item.disabled && userHighlight !== item.value) setUserHighlight(item.value);
                }}
                onClick={() => choose(item)}
              >
                <span className="vui-combobox-option-main">{item.label}</span>
                {selected && <LuCheck className="vui-combobox-check" size={15} />}
              </button>
            );
          })
        )}
      </div>
    </Popover>
  );
}

interface SelectTriggerProps {
  placeholder?: ReactNode;
  size?: Size;
  style?: CSSProperties;
  width?: StyleProps['w'];
}
interface SelectItemProps {
  value: string;
  children?: ReactNode;
  disabled?: boolean;
}

/** Parts that only describe the compound form; Select.Root renders them. */
function SelectTrigger(_props: SelectTriggerProps): null {
  return null;
}
function SelectContent(_props: { children?: ReactNode }): null {
  return null;
}
function SelectItemPart(_props: SelectItemProps): null {
  return null;
}

function collectItems(children: ReactNode, into: SelectItem[]) {
  Children.forEach(children, (child) => {
    if (!isValidElement<{ children?: ReactNode }>(child)) return;
    if (child.type === SelectItemPart) {
      const { value, children: label, disabled } = child.props as SelectItemProps;
      into.push({ value, label, disabled });
    } else collectItems(child.props.children, into);
  });
}

function SelectRoot({
  value,
  onValueChange,
  disabled,
  children,
}: {
  value: string | null;
  onValueChange?: (value: string) => void;
  disabled?: boolean;
  children?: ReactNode;
}) {
  let triggerProps: SelectTriggerProps = {};
  const items: SelectItem[] = [];
  Children.forEach(children, (child) => {
    if (!isValidElement<{ children?: ReactNode }>(child)) return;
    if (child.type === SelectTrigger) triggerProps = child.props as SelectTriggerProps;
    if (child.type === SelectContent) collectItems(child.props.children, items);
  });
  const { width, ...trigger } = triggerProps;
  return (
    <SelectBase
      items={items}
      value={value}
      disabled={disabled}
      w={width}
      {...trigger}
      onValueChange={(next) => {
        if (next !== null) onValueChange?.(next);
      }}
    />
  );
}

export const Select = Object.assign(SelectBase, {
  Root: SelectRoot,
  Trigger: SelectTrigger,
  Content: SelectContent,
  Item: SelectItemPart,
});

// One tab: activates on click, and moves focus and activation with the arrow keys, Home and End.
import { useLayoutEffect, useRef, type ButtonHTMLAttributes, type KeyboardEvent, type ReactNode } from 'react';

import { cx } from '../helpers/cx';
import { tabIdPart, useTabs } from './TabsContext';

export interface TabsTriggerProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'value'> {
  value: string;
  icon?: ReactNode;
  badge?: ReactNode;
  size?: string | number;
  testId?: string;
}

export function TabsTrigger({
  value,
  icon,
  badge,
  size = '2',
  className,
  onClick,
  onKeyDown,
  onPointerEnter,
  testId,
  children,
  ...props
}: TabsTriggerProps) {
  const tabs = useTabs();
  const element = useRef<HTMLButtonElement>(null);
  const { register } = tabs;
  useLayoutEffect(() => (element.current ? register(value, element.current) : undefined), [register, value]);

  const active = tabs.value === value;
  const anyActive = tabs.value !== undefined && tabs.triggers.includes(tabs.value);
  const focusable = active || (!anyActive && tabs.triggers[0] === value);

  const moveTo = (target: string | undefined) => {
    if (target === undefined) return;
    tabs.elementOf(target)?.focus();
    tabs.activate(target);
  };
  const handleKey = (event: KeyboardEvent<HTMLButtonElement>) => {
    onKeyDown?.(event);
    if (event.defaultPrevented) return;
    const list = tabs.triggers;
    const index = list.indexOf(value);
    const target =
      event.key === 'ArrowRight'
        ? list[(index + 1) % list.length]
        : event.key === 'ArrowLeft'
          ? list[(index - 1 + list.length) % list.length]
          : event.key === 'Home'
            ? list[0]
            : event.key === 'End'
              ? list[list.length - 1]
              : undefined;
    if (target === undefined) return;
    event.preventDefault();
    moveTo(target);
  };

  return (
    <button
      type="button"
      {...props}
      ref={element}
      role="tab"
      id={`${tabs.baseId}-tab-${tabIdPart(value)}`}
      aria-controls={`${tabs.baseId}-panel-${tabIdPart(value)}`}
      aria-selected={active}
      tabIndex={focusable ? 0 : -1}
      className={cx('vui-tabs-trigger', className)}
      data-active={active ? 'true' : 'false'}
      data-size={String(size)}
      data-tabs-trigger={value}
      data-testid={testId}
      onPointerEnter={(event) => {
        onPointerEnter?.(event);
        tabs.setHovered(value);
      }}
      onClick={(event) => {
        onClick?.(event);
        if (!event.defaultPrevented) tabs.activate(value);
      }}
      onKeyDown={handleKey}
    >
      {icon !== undefined && icon !== null && <span className="vui-tabs-trigger-icon">{icon}</span>}
      <span className="vui-tabs-trigger-label">{children}</span>
      {badge !== undefined && badge !== null && <span className="vui-tabs-trigger-badge">{badge}</span>}
    </button>
  );
}

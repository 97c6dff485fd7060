// The root of Tabs: the active value and the triggers in mount order.
import { useCallback, useId, useMemo, useRef, useState, type HTMLAttributes } from 'react';

import { cx } from '../helpers/cx';
import { useControllableState } from '../helpers/useControllableState';
import { TabsContext, type TabsContextValue } from './TabsContext';

export interface TabsRootProps extends Omit<HTMLAttributes<HTMLDivElement>, 'defaultValue'> {
  value?: string;
  defaultValue?: string;
  onValueChange?: (value: string) => void;
  testId?: string;
  /** Items mode renders the root with its own class. */
  variant?: 'compound' | 'items';
}

export function TabsRoot({
  value,
  defaultValue,
  onValueChange,
  className,
  testId,
  variant = 'compound',
  children,
  ...props
}: TabsRootProps) {
  const [current, setCurrent] = useControllableState<string | undefined>({
    value,
    defaultValue,
    onChange: (next) => {
      if (next !== undefined) onValueChange?.(next);
    },
  });
  const baseId = useId();
  const elements = useRef(new Map<string, HTMLButtonElement>());
  const [triggers, setTriggers] = useState<string[]>([]);
  const [hovered, setHovered] = useState<string | null>(null);

  const register = useCallback((triggerValue: string, element: HTMLButtonElement) => {
    elements.current.set(triggerValue, element);
    setTriggers((list) => (list.includes(triggerValue) ? list : [...list, triggerValue]));
    return () => {
      elements.current.delete(triggerValue);
      setTriggers((list) => list.filter((entry) => entry !== triggerValue));
    };
  }, []);
  const elementOf = useCallback((triggerValue: string) => elements.current.get(triggerValue), []);
  const activate = useCallback((next: string) => setCurrent(next), [setCurrent]);

  const context = useMemo<TabsContextValue>(
    () => ({ value: current, activate, baseId, variant, triggers, register, elementOf, hovered, setHovered }),
    [current, activate, baseId, variant, triggers, register, elementOf, hovered],
  );
  return (
    <TabsContext.Provider value={context}>
      <div
        {...props}
        className={cx(variant === 'items' ? 'vui-tabs' : 'vui-tabs-compound', className)}
        data-tabs-root=""
        data-value={current}
        data-testid={testId}
      >
        {children}
      </div>
    </TabsContext.Provider>
  );
}

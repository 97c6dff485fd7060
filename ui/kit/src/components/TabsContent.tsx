// One tab panel: inert and hidden while inactive, its children kept mounted.
import { useEffect, useState, type ReactNode } from 'react';

import { cx } from '../helpers/cx';
import { Collapse } from './Collapse';
import { tabIdPart, useTabs } from './TabsContext';

export interface TabsContentProps {
  value: string;
  children?: ReactNode;
  className?: string;
  mountOnActive?: boolean;
  testId?: string;
}

export function TabsContent({ value, children, className, mountOnActive = false, testId }: TabsContentProps) {
  const tabs = useTabs();
  const active = tabs.value === value;
  const [mounted, setMounted] = useState(!mountOnActive);

  useEffect(() => {
    if (!active || mounted) return undefined;
    const frame = requestAnimationFrame(() => setMounted(true));
    return () => cancelAnimationFrame(frame);
  }, [active, mounted]);

  return (
    <div
      role="tabpanel"
      id={`${tabs.baseId}-panel-${tabIdPart(value)}`}
      aria-labelledby={`${tabs.baseId}-tab-${tabIdPart(value)}`}
      tabIndex={active ? 0 : -1}
      className={cx(tabs.variant === 'items' ? 'vui-tabs-panel' : 'vui-tabs-compound-panel', className)}
      data-tabs-content={value}
      data-state={active ? 'open' : 'closed'}
      aria-hidden={active ? undefined : true}
      inert={!active}
      data-testid={testId}
    >
      <Collapse open={active}>
        <div className="vui-tabs-compound-panel-inner">{mounted ? children : null}</div>
      </Collapse>
    </div>
  );
}

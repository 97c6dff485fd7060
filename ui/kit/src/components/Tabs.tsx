// Tabs from a list of items, and the compound parts Tabs.Root, Tabs.List, Tabs.Trigger and
// Tabs.Content.
import type { ReactNode } from 'react';

import { TabsContent } from './TabsContent';
import { TabsList } from './TabsList';
import { TabsRoot } from './TabsRoot';
import { TabsTrigger } from './TabsTrigger';

export interface TabItem {
  value: string;
  label: ReactNode;
  icon?: ReactNode;
  badge?: ReactNode;
  content?: ReactNode;
}

export interface TabsProps {
  items: TabItem[];
  value?: string;
  onValueChange?: (value: string) => void;
  className?: string;
  listClassName?: string;
  contentClassName?: string;
  testId?: string;
}

function TabsItems({ items, value, onValueChange, className, listClassName, contentClassName, testId }: TabsProps) {
  const first = items[0];
  if (!first) return null;
  // Without a value the tabs keep their own, starting at the first item.
  const selected = value === undefined || items.some((item) => item.value === value) ? value : first.value;
  return (
    <TabsRoot
      variant="items"
      value={selected}
      defaultValue={first.value}
      onValueChange={onValueChange}
      className={className}
      testId={testId}
    >
      <TabsList variant="items" className={listClassName}>
        {items.map((item) => (
          <TabsTrigger
            key={item.value}
            value={item.value}
            icon={item.icon}
            badge={item.badge}
            testId={testId ? `${testId}-${item.value}` : undefined}
          >
            {item.label}
          </TabsTrigger>
        ))}
      </TabsList>
      <div className={contentClassName ? `vui-tabs-content ${contentClassName}` : 'vui-tabs-content'}>
        {items.map((item) => (
          <TabsContent key={item.value} value={item.value}>
            {item.content}
          </TabsContent>
        ))}
      </div>
    </TabsRoot>
  );
}

export const Tabs = Object.assign(TabsItems, {
  Root: TabsRoot,
  List: TabsList,
  Trigger: TabsTrigger,
  Content: TabsContent,
});

// What the parts of Tabs share through Tabs.Root.
import { createContext, useContext } from 'react';

export interface TabsContextValue {
  value: string | undefined;
  activate: (value: string) => void;
  baseId: string;
  variant: 'compound' | 'items';
  triggers: string[];
  register: (value: string, element: HTMLButtonElement) => () => void;
  elementOf: (value: string) => HTMLButtonElement | undefined;
  hovered: string | null;
  setHovered: (value: string | null) => void;
}

export const TABS_ROOT_MISSING = 'Tabs.* must be used inside <Tabs.Root>.';

export const TabsContext = createContext<TabsContextValue | null>(null);

export function useTabs(): TabsContextValue {
  const value = useContext(TabsContext);
  if (!value) throw new Error(TABS_ROOT_MISSING);
  return value;
}

/** The value as an id part: URI-encoded, with "%" turned into "_". */
export const tabIdPart = (value: string) => encodeURIComponent(value).replace(/%/g, '_');

// Provides the kit's texts: the locale's built-in dictionary with the given overrides over it.
import { useMemo, type ReactNode } from 'react';

import { KitCopyContext } from './KitCopyContext';
import { mergeKitCopy, type KitCopyOverrides, type KitLocale } from './kitCopy';

export interface KitCopyProviderProps {
  locale?: KitLocale;
  copy?: KitCopyOverrides;
  children?: ReactNode;
}

export function KitCopyProvider({ locale = 'ru', copy, children }: KitCopyProviderProps) {
  const value = useMemo(() => ({ locale, copy: mergeKitCopy(locale, copy) }), [locale, copy]);
  return <KitCopyContext.Provider value={value}>{children}</KitCopyContext.Provider>;
}

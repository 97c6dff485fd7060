// The kit's texts in context; outside any provider the Russian built-in texts.
import { createContext, useContext } from 'react';

import { builtInKitCopy, type KitCopy, type KitLocale } from './kitCopy';

export interface KitCopyContextValue {
  locale: KitLocale;
  copy: KitCopy;
}

export const KitCopyContext = createContext<KitCopyContextValue>({ locale: 'ru', copy: builtInKitCopy.ru });

export const useKitCopy = () => useContext(KitCopyContext);

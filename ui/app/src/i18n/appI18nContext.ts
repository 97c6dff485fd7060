// The context through which AppI18nProvider hands the interface language to every screen.
import { createContext } from 'react';

import type { LocaleBundle } from './bundles';
import type { formatMessage } from './formatMessage';
import type { AppLocale, TextDirection } from './locales';

export interface AppI18nValue extends LocaleBundle {
  locale: AppLocale;
  direction: TextDirection;
  setLocale: (locale: AppLocale) => void;
  format: typeof formatMessage;
}

export const AppI18nContext = createContext<AppI18nValue | null>(null);

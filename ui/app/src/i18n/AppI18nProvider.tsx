// Holds the interface language: chosen once at first render, changed only by the language menu,
// and mirrored onto the document root's language and direction attributes.
import { useCallback, useLayoutEffect, useMemo, useState, type ReactNode } from 'react';

import { AppI18nContext, type AppI18nValue } from './appI18nContext';
import { LOCALE_BUNDLES } from './bundles';
import { formatMessage } from './formatMessage';
import { detectInitialLocale, localeDirection, saveLocale, type AppLocale } from './locales';

export function AppI18nProvider({ children }: { children?: ReactNode }) {
  const [locale, setCurrentLocale] = useState<AppLocale>(() => detectInitialLocale());
  const direction = localeDirection(locale);

  const setLocale = useCallback((next: AppLocale) => {
    saveLocale(next);
    setCurrentLocale(next);
  }, []);

  useLayoutEffect(() => {
    document.documentElement.lang = locale;
    document.documentElement.dir = direction;
  }, [locale, direction]);

  const value = useMemo<AppI18nValue>(
    () => ({ ...LOCALE_BUNDLES[locale], locale, direction, setLocale, format: formatMessage }),
    [locale, direction, setLocale],
  );
  return <AppI18nContext.Provider value={value}>{children}</AppI18nContext.Provider>;
}

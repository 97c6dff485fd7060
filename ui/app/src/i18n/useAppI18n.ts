// The interface language and its dictionaries, for every screen inside AppI18nProvider.
import { useContext } from 'react';

import { AppI18nContext, type AppI18nValue } from './appI18nContext';

export function useAppI18n(): AppI18nValue {
  const value = useContext(AppI18nContext);
  if (!value) throw new Error('useAppI18n must be used inside AppI18nProvider');
  return value;
}

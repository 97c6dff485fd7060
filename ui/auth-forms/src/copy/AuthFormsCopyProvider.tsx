// Gives the forms below it their texts: a built-in locale with the host's overrides over it.
import { useMemo, type ReactNode } from 'react';

import { AuthFormsCopyContext } from './authFormsCopyContext';
import { mergeAuthFormsCopy } from './mergeCopy';
import type { AuthFormsCopyOverrides, AuthFormsLocale } from './types';

export interface AuthFormsCopyProviderProps {
  locale?: AuthFormsLocale;
  overrides?: AuthFormsCopyOverrides;
  children?: ReactNode;
}

export function AuthFormsCopyProvider({ locale = 'en', overrides, children }: AuthFormsCopyProviderProps) {
  const copy = useMemo(() => mergeAuthFormsCopy(locale, overrides), [locale, overrides]);
  return <AuthFormsCopyContext.Provider value={copy}>{children}</AuthFormsCopyContext.Provider>;
}

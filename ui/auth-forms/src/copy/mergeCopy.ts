// The effective dictionary: the locale's built-in texts with each overridden section spread over
// its built-in section, one level deep.
import { authFormsCopyEn } from './en';
import { authFormsCopyRu } from './ru';
import type { AuthFormsCopy, AuthFormsCopyOverrides, AuthFormsLocale } from './types';

export const BUILT_IN_AUTH_FORMS_COPY: Record<AuthFormsLocale, AuthFormsCopy> = {
  en: authFormsCopyEn,
  ru: authFormsCopyRu,
};

export function mergeAuthFormsCopy(
  locale: AuthFormsLocale,
  overrides: AuthFormsCopyOverrides | undefined,
): AuthFormsCopy {
  const base = BUILT_IN_AUTH_FORMS_COPY[locale];
  if (!overrides) return base;
  const merged: Record<string, unknown> = { ...base };
  for (const section of Object.keys(base) as Array<keyof AuthFormsCopy>) {
    const override = overrides[section];
    if (override) merged[section] = { ...base[section], ...override };
  }
  return merged as unknown as AuthFormsCopy;
}

// The interface languages: the provider, the hook every screen reads its texts through, the
// language menu, and the helpers of language choice and formatting.
export { AppI18nProvider } from './AppI18nProvider';
export { useAppI18n } from './useAppI18n';
export { LanguageMenu } from './LanguageMenu';
export type { AppI18nValue } from './appI18nContext';
export { LOCALE_BUNDLES, type LocaleBundle } from './bundles';
export type { AppTexts } from './appEn';
export type { UiTexts } from './uiTexts';
export { formatMessage, type MessageValues } from './formatMessage';
export {
  APP_LOCALES,
  LOCALE_OPTIONS,
  LOCALE_STORAGE_KEY,
  detectInitialLocale,
  formsLocale,
  localeDirection,
  normalizeLocale,
  saveLocale,
  type AppLocale,
  type TextDirection,
} from './locales';

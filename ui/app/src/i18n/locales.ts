// The eleven interface languages: how one is chosen at start, where the user's choice is kept,
// and the text direction and built-in locale of the kit and the forms that each implies.

export const APP_LOCALES = ['en', 'ru', 'ka', 'kk', 'uz', 'tr', 'zh', 'hy', 'fr', 'pl', 'ar'] as const;
export type AppLocale = (typeof APP_LOCALES)[number];

/** Each language's own name, the same whatever the interface language. */
export const LOCALE_OPTIONS: ReadonlyArray<{ value: AppLocale; label: string }> = [
  { value: 'en', label: 'English' },
  { value: 'ru', label: 'Русский' },
  { value: 'ka', label: 'ქართული' },
  { value: 'kk', label: 'Қазақша' },
  { value: 'uz', label: 'O‘zbekcha' },
  { value: 'tr', label: 'Türkçe' },
  { value: 'zh', label: '中文' },
  { value: 'hy', label: 'Հայերեն' },
  { value: 'fr', label: 'Français' },
  { value: 'pl', label: 'Polski' },
  { value: 'ar', label: 'العربية' },
];

export const LOCALE_STORAGE_KEY = 'velmora-parlune:locale';

export type TextDirection = 'ltr' | 'rtl';

const KNOWN: ReadonlySet<string> = new Set(APP_LOCALES);

/** "ru-RU", "EN_us" and " fr " give ru, en and fr; anything outside the eleven gives none. */
export function normalizeLocale(value: unknown): AppLocale | undefined {
  if (typeof value !== 'string') return undefined;
  const text = value.trim().toLowerCase().replaceAll('_', '-');
  if (text === '') return undefined;
  const [language = ''] = text.split('-');
  return KNOWN.has(language) ? (language as AppLocale) : undefined;
}

/** The page's local storage, or null when there is none or touching it throws. */
export function pageStorage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

function browserLanguages(): readonly string[] {
  if (typeof navigator === 'undefined') return [];
  if (navigator.languages && navigator.languages.length > 0) return navigator.languages;
  return navigator.language ? [navigator.language] : [];
}

/** The stored choice, else the first browser language that is one of the eleven, else English. */
export function detectInitialLocale(
  storage: Storage | null = pageStorage(),
  languages: readonly string[] = browserLanguages(),
): AppLocale {
  let stored: string | null;
  try {
    stored = storage?.getItem(LOCALE_STORAGE_KEY) ?? null;
  } catch {
    stored = null;
  }
  const fromStorage = normalizeLocale(stored);
  if (fromStorage) return fromStorage;
  for (const language of languages) {
    const locale = normalizeLocale(language);
    if (locale) return locale;
  }
  return 'en';
}

/** Remembers the user's pick; without storage, or when the write fails, it is not remembered. */
export function saveLocale(code: AppLocale, storage: Storage | null = pageStorage()): void {
  try {
    storage?.setItem(LOCALE_STORAGE_KEY, code);
  } catch {
    // The language still changes for the running page.
  }
}

export function localeDirection(locale: AppLocale): TextDirection {
  return locale === 'ar' ? 'rtl' : 'ltr';
}

/** The built-in texts the UI kit and the forms package run on under the dictionaries' overrides. */
export function formsLocale(locale: AppLocale): 'en' | 'ru' {
  return locale === 'ru' ? 'ru' : 'en';
}

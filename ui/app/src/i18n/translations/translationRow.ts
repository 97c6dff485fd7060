// The nine languages held as translation tables, in the order of every table row.

export const TRANSLATED_LOCALES = ['ka', 'kk', 'uz', 'tr', 'zh', 'hy', 'fr', 'pl', 'ar'] as const;
export type TranslatedLocale = (typeof TRANSLATED_LOCALES)[number];

export type TranslationRow = readonly [
  ka: string,
  kk: string,
  uz: string,
  tr: string,
  zh: string,
  hy: string,
  fr: string,
  pl: string,
  ar: string,
];

export function rowText(row: TranslationRow, locale: TranslatedLocale): string {
  return row[TRANSLATED_LOCALES.indexOf(locale)]!;
}

// The languages a channel can translate into, labelled in the interface language.
export const TARGET_LANGUAGES = [
  { code: 'en', englishName: 'English' },
  { code: 'ru', englishName: 'Russian' },
  { code: 'es', englishName: 'Spanish' },
  { code: 'de', englishName: 'German' },
  { code: 'fr', englishName: 'French' },
  { code: 'it', englishName: 'Italian' },
  { code: 'pt', englishName: 'Portuguese' },
  { code: 'pl', englishName: 'Polish' },
  { code: 'uk', englishName: 'Ukrainian' },
  { code: 'tr', englishName: 'Turkish' },
  { code: 'ar', englishName: 'Arabic' },
  { code: 'hi', englishName: 'Hindi' },
  { code: 'zh', englishName: 'Chinese' },
  { code: 'ja', englishName: 'Japanese' },
  { code: 'ko', englishName: 'Korean' },
  { code: 'nl', englishName: 'Dutch' },
  { code: 'sv', englishName: 'Swedish' },
  { code: 'cs', englishName: 'Czech' },
  { code: 'el', englishName: 'Greek' },
  { code: 'he', englishName: 'Hebrew' },
] as const;

export interface TargetLanguageItem {
  value: string;
  label: string;
}

const itemsByLocale = new Map<string, TargetLanguageItem[]>();

function displayNames(locale: string): Intl.DisplayNames | null {
  try {
    return new Intl.DisplayNames([locale, 'en'], { type: 'language' });
  } catch {
    return null;
  }
}

/** The twenty target languages as select items; made once per interface language. */
export function targetLanguageItems(locale: string): TargetLanguageItem[] {
  const known = itemsByLocale.get(locale);
  if (known) return known;
  const names = displayNames(locale);
  const items = TARGET_LANGUAGES.map(({ code, englishName }) => ({
    value: code,
    label: names?.of(code) ?? englishName,
  }));
  itemsByLocale.set(locale, items);
  return items;
}

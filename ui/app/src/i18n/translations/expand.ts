// Builds the three dictionaries of a table-held language when the page loads.
import type { AuthFormsCopy } from '@velmora/auth-forms';

import type { AppTexts } from '../appEn';
import type { UiTexts } from '../uiTexts';
import { APP_LAYOUT } from './appLayout';
import { APP_TRANSLATIONS, type AppRowName } from './appTranslations';
import { AUTH_TRANSLATIONS } from './authTranslations';
import { rowText, type TranslatedLocale } from './translationRow';
import { UI_TEXT_KEYS, UI_TRANSLATIONS } from './uiTranslations';

export function buildAppTexts(locale: TranslatedLocale): AppTexts {
  const row = (name: AppRowName) => rowText(APP_TRANSLATIONS[name], locale);
  const sections: Record<string, Record<string, string>> = {};
  for (const [section, keys] of Object.entries(APP_LAYOUT)) {
    sections[section] = Object.fromEntries(
      Object.entries(keys).map(([key, source]) => [key, typeof source === 'function' ? source(row) : row(source)]),
    );
  }
  return sections as AppTexts;
}

/** Walks the rows in order and sets each text at its dotted path. */
export function expandAuthTexts(locale: TranslatedLocale): AuthFormsCopy {
  const root: Record<string, unknown> = {};
  for (const [path, ...texts] of AUTH_TRANSLATIONS) {
    const segments = path.split('.');
    const last = segments.pop()!;
    let node = root;
    for (const segment of segments) {
      node[segment] ??= {};
      node = node[segment] as Record<string, unknown>;
    }
    node[last] = rowText(texts, locale);
  }
  return root as unknown as AuthFormsCopy;
}

export function expandUiTexts(locale: TranslatedLocale): UiTexts {
  const texts = UI_TRANSLATIONS[locale];
  return {
    common: Object.fromEntries(UI_TEXT_KEYS.map((key, index) => [key, texts[index]!])) as UiTexts['common'],
  };
}

// The three dictionaries of every interface language, built once when the script loads.
import { authFormsCopyEn, authFormsCopyRu, type AuthFormsCopy } from '@velmora/auth-forms';

import { appTextsEn, type AppTexts } from './appEn';
import { appTextsRu } from './appRu';
import type { AppLocale } from './locales';
import { buildAppTexts, expandAuthTexts, expandUiTexts } from './translations/expand';
import { TRANSLATED_LOCALES } from './translations/translationRow';
import { uiTextsEn, uiTextsRu, type UiTexts } from './uiTexts';

export interface LocaleBundle {
  app: AppTexts;
  auth: AuthFormsCopy;
  ui: UiTexts;
}

export const LOCALE_BUNDLES: Readonly<Record<AppLocale, LocaleBundle>> = {
  en: { app: appTextsEn, auth: authFormsCopyEn, ui: uiTextsEn },
  ru: { app: appTextsRu, auth: authFormsCopyRu, ui: uiTextsRu },
  ...(Object.fromEntries(
    TRANSLATED_LOCALES.map((locale) => [
      locale,
      { app: buildAppTexts(locale), auth: expandAuthTexts(locale), ui: expandUiTexts(locale) },
    ]),
  ) as Record<(typeof TRANSLATED_LOCALES)[number], LocaleBundle>),
};

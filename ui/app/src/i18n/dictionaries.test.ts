import { describe, expect, it } from 'vitest';

import { LOCALE_BUNDLES, type LocaleBundle } from './bundles';
import { APP_LOCALES } from './locales';
import { TRANSLATED_LOCALES } from './translations/translationRow';

const PLACEHOLDER = /\{([A-Za-z][A-Za-z0-9]*)\}/g;

function flatten(value: unknown, prefix = ''): Map<string, string> {
  const entries = new Map<string, string>();
  for (const [key, child] of Object.entries(value as Record<string, unknown>)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof child === 'string') entries.set(path, child);
    else for (const [inner, text] of flatten(child, path)) entries.set(inner, text);
  }
  return entries;
}

const placeholders = (text: string) => [...text.matchAll(PLACEHOLDER)].map((m) => m[1]).sort();
const DICTIONARIES = ['app', 'auth', 'ui'] as const satisfies ReadonlyArray<keyof LocaleBundle>;
const english = Object.fromEntries(DICTIONARIES.map((name) => [name, flatten(LOCALE_BUNDLES.en[name])])) as Record<
  (typeof DICTIONARIES)[number],
  Map<string, string>
>;

// Words that are the same in the language as in English.
const SAME_AS_ENGLISH = new Set([
  'fr auth.legal.version',
  'pl app.transcript.system',
  'pl app.transcript.exportSystem',
]);

describe('dictionaries', () => {
  it('English has the 107 application, 87 forms and 10 kit keys', () => {
    expect([english.app.size, english.auth.size, english.ui.size]).toEqual([107, 87, 10]);
  });

  describe.each(APP_LOCALES.filter((locale) => locale !== 'en'))('%s', (locale) => {
    it.each(DICTIONARIES)('%s has exactly the English keys and placeholders', (name) => {
      const texts = flatten(LOCALE_BUNDLES[locale][name]);
      expect([...texts.keys()].sort()).toEqual([...english[name].keys()].sort());
      for (const [key, text] of texts) {
        expect(placeholders(text), key).toEqual(placeholders(english[name].get(key)!));
        expect(text.trim(), key).not.toBe('');
      }
    });
  });

  describe.each(TRANSLATED_LOCALES)('%s', (locale) => {
    const bundle = LOCALE_BUNDLES[locale];
    const all = new Map(
      DICTIONARIES.flatMap((name) =>
        [...flatten(bundle[name])].map(([key, text]) => [`${name}.${key}`, text] as const),
      ),
    );

    it('leaves no English text behind except names', () => {
      const untranslated = [...all].filter(([key, text]) => {
        const [name, ...rest] = key.split('.');
        const source = english[name as (typeof DICTIONARIES)[number]].get(rest.join('.'));
        return text === source && !key.startsWith('auth.oauth.providers.');
      });
      const unexpected = untranslated.map(([key]) => `${locale} ${key}`).filter((entry) => !SAME_AS_ENGLISH.has(entry));
      expect(unexpected).toEqual([]);
    });

    it('writes the ellipsis as one character and ends progress texts with it', () => {
      expect([...all.values()].filter((text) => text.includes('...'))).toEqual([]);
      for (const [key, text] of all) {
        if (/\.(submitting|resending)$/.test(key)) expect(text, key).toMatch(/…$/);
      }
    });

    it('keeps the rules shared with English and Russian', () => {
      expect(bundle.app.common.networkError).toBe(bundle.app.common.genericError);
      const { defaultDevice, defaultSuffix } = bundle.app.settings;
      expect(defaultDevice).toBe(`${defaultSuffix} · {device}`);
      expect(bundle.auth.oauth.providers).toEqual({
        google: 'Google',
        github: 'GitHub',
        yandex: 'Yandex',
      });
    });
  });
});

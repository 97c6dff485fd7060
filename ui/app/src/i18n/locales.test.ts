import { describe, expect, it } from 'vitest';

import { formatMessage } from './formatMessage';
import {
  detectInitialLocale,
  formsLocale,
  localeDirection,
  LOCALE_STORAGE_KEY,
  normalizeLocale,
  saveLocale,
} from './locales';

function memoryStorage(entries: Record<string, string> = {}): Storage {
  const map = new Map(Object.entries(entries));
  return {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    getItem: (key) => map.get(key) ?? null,
    key: (index) => [...map.keys()][index] ?? null,
    removeItem: (key) => void map.delete(key),
    setItem: (key, value) => void map.set(key, value),
  };
}

const throwing = {
  getItem: () => {
    throw new Error('denied');
  },
  setItem: () => {
    throw new Error('full');
  },
} as unknown as Storage;

describe('normalizeLocale', () => {
  it.each<[unknown, string | undefined]>([
    ['ru-RU', 'ru'],
    ['EN_us', 'en'],
    ['  fr  ', 'fr'],
    ['zh-Hant-TW', 'zh'],
    ['ar', 'ar'],
    ['pt-BR', undefined],
    ['es', undefined],
    ['', undefined],
    ['   ', undefined],
    ['-ru', undefined],
    [42, undefined],
    [null, undefined],
  ])('%j gives %s', (value, expected) => {
    expect(normalizeLocale(value)).toBe(expected);
  });
});

describe('detectInitialLocale', () => {
  it.each<[string, Storage | null, string[], string]>([
    ['a stored ru-RU', memoryStorage({ [LOCALE_STORAGE_KEY]: 'ru-RU' }), ['fr'], 'ru'],
    ['a stored pt', memoryStorage({ [LOCALE_STORAGE_KEY]: 'pt' }), ['fr-CA', 'en'], 'fr'],
    ['no stored value and unknown languages', memoryStorage(), ['de', 'es'], 'en'],
    ['the single browser language', memoryStorage(), ['kk-KZ'], 'kk'],
    ['no storage at all', null, ['uz'], 'uz'],
    ['storage that throws', throwing, ['hy-AM'], 'hy'],
    ['nothing', null, [], 'en'],
  ])('starts from %s', (_, storage, languages, expected) => {
    expect(detectInitialLocale(storage, languages)).toBe(expected);
  });

  it('writes nothing at start', () => {
    const storage = memoryStorage();
    detectInitialLocale(storage, ['de']);
    expect(storage.length).toBe(0);
  });

  it('falls back to the single browser language when the list is empty', () => {
    const languages = Object.getOwnPropertyDescriptor(Navigator.prototype, 'languages')!;
    const language = Object.getOwnPropertyDescriptor(Navigator.prototype, 'language')!;
    Object.defineProperty(navigator, 'languages', { configurable: true, get: () => [] });
    Object.defineProperty(navigator, 'language', { configurable: true, get: () => 'kk-KZ' });
    try {
      expect(detectInitialLocale(null)).toBe('kk');
    } finally {
      Object.defineProperty(navigator, 'languages', languages);
      Object.defineProperty(navigator, 'language', language);
    }
  });
});

describe('saveLocale', () => {
  it('stores the bare code and ignores a failing or missing storage', () => {
    const storage = memoryStorage();
    saveLocale('ar', storage);
    expect(storage.getItem(LOCALE_STORAGE_KEY)).toBe('ar');
    expect(() => saveLocale('ru', throwing)).not.toThrow();
    expect(() => saveLocale('ru', null)).not.toThrow();
  });
});

describe('direction and built-in locale', () => {
  it('reads Arabic right to left and everything else left to right', () => {
    expect(localeDirection('ar')).toBe('rtl');
    expect(localeDirection('hy')).toBe('ltr');
    expect(formsLocale('ru')).toBe('ru');
    expect(formsLocale('kk')).toBe('en');
  });
});

describe('formatMessage', () => {
  it.each<[string, Record<string, unknown> | undefined, string]>([
    ['About {title}', undefined, 'About {title}'],
    ['About {title}', {}, 'About {title}'],
    ['About {title}', { title: 0 }, 'About 0'],
    ['{a}{a} and {b2}', { a: 'x', b2: false }, 'xx and false'],
    ['{route} into “{output}”', { route: 'Mic', output: '{route}' }, 'Mic into “{route}”'],
    ['{1x} { title } {} {title', { title: 'T' }, '{1x} { title } {} {title'],
    ['{toString}', {}, '{toString}'],
    ['%{percent}', { percent: 42 }, '%42'],
  ])('%s with %j gives %s', (template, values, expected) => {
    expect(formatMessage(template, values)).toBe(expected);
  });
});

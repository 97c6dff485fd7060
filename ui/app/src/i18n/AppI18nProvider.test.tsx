import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { AppI18nProvider } from './AppI18nProvider';
import { LOCALE_STORAGE_KEY, type AppLocale } from './locales';
import { useAppI18n } from './useAppI18n';

let pick: (locale: AppLocale) => void = () => undefined;

function Probe() {
  const i18n = useAppI18n();
  pick = i18n.setLocale;
  return (
    <p>
      {i18n.locale} {i18n.direction} {i18n.app.auth.title} | {i18n.auth.login.submit} |{' '}
      {i18n.format(i18n.app.common.about, { title: i18n.app.workspace.settings })}
    </p>
  );
}

afterEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('dir');
  document.documentElement.lang = '';
});

describe('AppI18nProvider', () => {
  it('starts in the stored language and sets the root attributes', () => {
    localStorage.setItem(LOCALE_STORAGE_KEY, 'ru-RU');
    render(
      <AppI18nProvider>
        <Probe />
      </AppI18nProvider>,
    );
    expect(screen.getByText(/^ru ltr/).textContent).toBe('ru ltr Вход в Parlune | Войти | О разделе «Настройки»');
    expect(document.documentElement.lang).toBe('ru');
    expect(document.documentElement.dir).toBe('ltr');
  });

  it('switching to Arabic stores it and turns the root right to left, and back', () => {
    render(
      <AppI18nProvider>
        <Probe />
      </AppI18nProvider>,
    );
    act(() => pick('ar'));
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe('ar');
    expect(document.documentElement.dir).toBe('rtl');
    expect(document.documentElement.lang).toBe('ar');
    expect(screen.getByText(/^ar rtl/).textContent).toContain('تسجيل الدخول إلى Parlune');
    act(() => pick('en'));
    expect(document.documentElement.dir).toBe('ltr');
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe('en');
  });

  it('refuses to be used outside the provider', () => {
    const quiet = console.error;
    console.error = () => undefined;
    try {
      expect(() => render(<Probe />)).toThrow('useAppI18n must be used inside AppI18nProvider');
    } finally {
      console.error = quiet;
    }
  });
});

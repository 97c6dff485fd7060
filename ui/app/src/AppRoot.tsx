// The providers around the screens that depend on the interface language: the kit's root with the
// dark theme, the forms package's client and texts, then the shell screen.
import { AuthFormsCopyProvider, AuthProvider } from '@velmora/auth-forms';
import { KitRootProvider } from '@velmora/ui';

import { appThemeOverrides } from './appTheme';
import { AppShell } from './auth/AppShell';
import { nativeAuthClient } from './auth/nativeAuthClient';
import { formsLocale, useAppI18n } from './i18n';

export function AppRoot() {
  const { locale, auth, ui } = useAppI18n();
  const builtInLocale = formsLocale(locale);
  return (
    <KitRootProvider
      mode="dark"
      locale={builtInLocale}
      copy={ui}
      themeOverrides={appThemeOverrides}
      className="translate-ui-root"
      toastPosition="top-right"
    >
      <AuthProvider client={nativeAuthClient}>
        <AuthFormsCopyProvider locale={builtInLocale} overrides={auth}>
          <AppShell />
        </AuthFormsCopyProvider>
      </AuthProvider>
    </KitRootProvider>
  );
}

// Each sign-in form state side by side, in the interface language, with the language menu.
import {
  AuthFormsCopyProvider,
  AuthProvider,
  LoginForm,
  OAuthButtons,
  type AuthMethods,
  type LegalConsentOptions,
} from '@velmora/auth-forms';
import { KitRootProvider } from '@velmora/ui';

import { formsLocale, LanguageMenu, useAppI18n } from '../../src/i18n';
import { galleryClient, recordStart } from './galleryClient';

const METHODS: AuthMethods = {
  allowed_oauth_providers: ['google', 'github', 'yandex'],
  oauth_client_ids: { google: 'google-client', github: 'github-client', yandex: '  ' },
  email_password_allowed: true,
};

const legalDocument = (id: string, title: string, version: string, required = true) => ({
  id,
  title,
  version,
  href: `https://example.test/legal/${id}`,
  required,
  acceptance: `${id}@${version}`,
});

const CONSENT: LegalConsentOptions = {
  enabled: true,
  selectAllOnFirstDocumentCheck: true,
  storage: { key: 'gallery:legal-consent' },
  documents: [
    legalDocument('terms', 'Terms of Use', '3'),
    legalDocument('privacy', 'Privacy Policy', '7'),
    legalDocument('news', 'Product news', '1', false),
  ],
};

export function FormsGallery() {
  const { locale, auth, ui } = useAppI18n();
  return (
    <KitRootProvider mode="dark" locale={formsLocale(locale)} copy={ui} className="translate-ui-root">
      <AuthProvider client={galleryClient}>
        <AuthFormsCopyProvider locale={formsLocale(locale)} overrides={auth}>
          <main className="forms-gallery">
            <header className="forms-gallery-header">
              <LanguageMenu />
            </header>

            <section data-testid="login-default">
              <LoginForm
                methods={METHODS}
                legalConsent={CONSENT}
                oauthLegalConsent={false}
                oauthButtons={{
                  placement: 'after-submit',
                  direction: 'row',
                  justify: 'center',
                  authorizeHandler: recordStart,
                }}
              />
            </section>
            <section data-testid="login-password-off">
              <LoginForm
                methods={{ ...METHODS, email_password_allowed: false }}
                forgotPasswordHref="#forgot"
                registerHref="#register"
                oauthButtons={{ authorizeHandler: recordStart }}
              />
            </section>
            <section data-testid="login-disabled">
              <LoginForm methods={METHODS} disabled />
            </section>
            <section data-testid="oauth-refusing">
              <OAuthButtons providers={METHODS.allowed_oauth_providers} clientIds={METHODS.oauth_client_ids} />
            </section>
          </main>
        </AuthFormsCopyProvider>
      </AuthProvider>
    </KitRootProvider>
  );
}

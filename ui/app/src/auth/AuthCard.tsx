// The sign-in card: the language menu, the titles, the alerts of what failed or is under way,
// and the forms package's login form with the browser sign-in buttons and the legal consent.
import { LoginForm, type LegalConsentOptions, type OAuthButtonsOptions } from '@velmora/auth-forms';
import { Alert, Button, Card, Flex, Stack, Text } from '@velmora/ui';
import type { UseQueryResult } from '@tanstack/react-query';
import { useMemo } from 'react';

import type { LegalDocument } from '../bridge';
import { LanguageMenu, formsLocale, useAppI18n } from '../i18n';
import { legalDocumentUrl } from './legalDocumentUrl';
import { ProviderButton } from './ProviderButton';
import type { BrowserSignIn } from './useBrowserSignIn';
import { useAuthMethods, useLegalDocuments } from './useAuthQueries';

const LEGAL_CONSENT_STORAGE_KEY = 'velmora-parlune:auth-legal-consent';

interface AuthCardProps {
  signIn: BrowserSignIn;
  /** The text of a failed session restore other than the ordinary signed-out answer. */
  userError: string | null;
}

function legalConsentOptions(documents: LegalDocument[]): LegalConsentOptions {
  return {
    enabled: true,
    selectAllOnFirstDocumentCheck: true,
    storage: { key: LEGAL_CONSENT_STORAGE_KEY },
    documents: documents.map((document) => ({
      id: document.documentSlug,
      title: document.title,
      version: document.version,
      href: legalDocumentUrl(document),
      required: document.requiredForRegistration,
      acceptance: {
        document_slug: document.documentSlug,
        version: document.version,
        language: document.language,
      },
    })),
  };
}

function QueryFailure({ query, text, retry }: { query: UseQueryResult; text: string; retry: string }) {
  if (!query.isError) return null;
  return (
    <Alert
      tone="danger"
      action={
        <Button type="button" size={1} v="surface" loading={query.isFetching} onClick={() => void query.refetch()}>
          {retry}
        </Button>
      }
    >
      {text}
    </Alert>
  );
}

export function AuthCard({ signIn, userError }: AuthCardProps) {
  const { app, locale, format } = useAppI18n();
  const methods = useAuthMethods();
  const legalDocuments = useLegalDocuments(locale, formsLocale(locale));
  const { pendingProvider, action, cardError, start, cancel, retry } = signIn;

  const oauthButtons = useMemo<OAuthButtonsOptions>(
    () => ({
      placement: 'after-submit',
      direction: 'row',
      justify: 'center',
      gap: '2',
      buttonComponent: ProviderButton,
      authorizeHandler: (provider) => void start(provider),
    }),
    [start],
  );
  const legalConsent = useMemo(
    () => (legalDocuments.data ? legalConsentOptions(legalDocuments.data) : undefined),
    [legalDocuments.data],
  );

  const disabled =
    methods.isPending ||
    methods.isError ||
    legalDocuments.isPending ||
    legalDocuments.isError ||
    pendingProvider !== null ||
    action !== null;

  return (
    <Card className="auth-card" v="surface" size={4}>
      <div className="auth-language-menu">
        <LanguageMenu />
      </div>
      <Stack g="4">
        <Stack g="2">
          <Text fs={12} fw={760} tone="primary" className="eyebrow">
            {app.auth.eyebrow}
          </Text>
          <Text as="h1" className="screen-title">
            {app.auth.title}
          </Text>
          <Text tone="muted" className="lead">
            {app.auth.lead}
          </Text>
        </Stack>
        <QueryFailure query={methods} text={app.auth.methodsError} retry={app.common.retry} />
        <QueryFailure query={legalDocuments} text={app.auth.legalError} retry={app.common.retry} />
        {userError === null ? null : <Alert tone="danger">{userError}</Alert>}
        {cardError === null ? null : <Alert tone="danger">{cardError}</Alert>}
        {pendingProvider === null ? null : (
          <Alert
            tone="info"
            title={app.auth.oauthTitle}
            action={
              <Flex g="1">
                <Button
                  type="button"
                  size={1}
                  v="ghost"
                  loading={action === 'cancel'}
                  disabled={action !== null}
                  onClick={() => void cancel()}
                >
                  {app.common.cancel}
                </Button>
                <Button
                  type="button"
                  size={1}
                  v="surface"
                  tone="primary"
                  loading={action === 'retry'}
                  disabled={action !== null}
                  onClick={() => void retry()}
                >
                  {app.common.retry}
                </Button>
              </Flex>
            }
          >
            {format(app.auth.oauthBody, { provider: pendingProvider })}
          </Alert>
        )}
        <div className="auth-form-wrap">
          <LoginForm
            methods={methods.data}
            next="/oauth/authorize"
            oauthButtons={oauthButtons}
            oauthLegalConsent={false}
            legalConsent={legalConsent}
            disabled={disabled}
            onSuccess={() => {
              signIn.setCardError(null);
              signIn.setPendingProvider(null);
            }}
          />
        </div>
        <Text tone="muted" ta="center" fs={11}>
          {app.auth.secureNote}
        </Text>
      </Stack>
    </Card>
  );
}

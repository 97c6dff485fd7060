// The e-mail or user-name and password form, with the provider buttons and the consent step.
import { useId, useState, type FormEvent } from 'react';
import { Button, Flex, Link, Text, TextField } from '@velmora/ui';

import { AuthErrorAlert } from './AuthErrorAlert';
import type { AuthMethods, AuthUser, LoginPayload } from './client';
import { useAuthFormsCopy } from './copy/useAuthFormsCopy';
import { buildLegalConsentPayload } from './legal/payload';
import type { LegalConsentOptions } from './legal/types';
import { useLegalConsent } from './legal/useLegalConsent';
import { OAuthButtons } from './oauth/OAuthButtons';
import type { OAuthButtonsOptions } from './oauth/oauthOptions';
import { useLogin } from './useLogin';

export interface LoginFormProps {
  methods?: AuthMethods;
  next?: string;
  forgotPasswordHref?: string;
  registerHref?: string;
  oauthButtons?: OAuthButtonsOptions;
  oauthLegalConsent?: boolean;
  extraPayload?: LoginPayload | (() => LoginPayload);
  legalConsent?: LegalConsentOptions;
  disabled?: boolean;
  onSuccess?: (user: AuthUser) => void;
}

export function LoginForm({
  methods,
  next = '/overview',
  forgotPasswordHref,
  registerHref,
  oauthButtons,
  oauthLegalConsent = true,
  extraPayload,
  legalConsent,
  disabled = false,
  onSuccess,
}: LoginFormProps) {
  const copy = useAuthFormsCopy();
  const login = useLogin();
  const consent = useLegalConsent(legalConsent);
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const usernameId = useId();
  const passwordId = useId();

  const submitDisabled = disabled || login.isPending || methods?.email_password_allowed === false;

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    // A disabled submit button already blocks Enter; this holds for any other submit event too.
    if (submitDisabled) return;
    consent.request((accepted) => {
      const extra = typeof extraPayload === 'function' ? extraPayload() : extraPayload;
      const payload = { ...extra, ...buildLegalConsentPayload(legalConsent, accepted) };
      login.mutate({ username, password, extraPayload: payload }, { onSuccess: (result) => onSuccess?.(result.user) });
    });
  };

  const { placement = 'before-fields', ...buttonOptions } = oauthButtons ?? {};
  const providerButtons = methods ? (
    <OAuthButtons
      providers={methods.allowed_oauth_providers}
      clientIds={methods.oauth_client_ids}
      next={next}
      disabled={disabled}
      {...buttonOptions}
      onAuthorize={
        oauthLegalConsent
          ? ({ authorize }) =>
              consent.request((accepted) => authorize(buildLegalConsentPayload(legalConsent, accepted)))
          : undefined
      }
    />
  ) : null;

  return (
    <form onSubmit={submit} noValidate>
      <Flex col g={3}>
        {placement === 'before-fields' ? providerButtons : null}
        <AuthErrorAlert error={login.error} fallback={copy.common.error} />
        <Flex col g={1}>
          <Text as="label" htmlFor={usernameId} fs={14} fw="inherit">
            {copy.login.username}
          </Text>
          <TextField
            id={usernameId}
            size={3}
            autoComplete="username"
            value={username}
            onChange={(event) => setUsername(event.target.value)}
            disabled={disabled}
          />
        </Flex>
        <Flex col g={1}>
          <Text as="label" htmlFor={passwordId} fs={14} fw="inherit">
            {copy.common.password}
          </Text>
          <TextField
            id={passwordId}
            size={3}
            type="password"
            autoComplete="current-password"
            value={password}
            onChange={(event) => setPassword(event.target.value)}
            disabled={disabled}
          />
        </Flex>
        <Button type="submit" size={3} disabled={submitDisabled}>
          {login.isPending ? copy.login.submitting : copy.login.submit}
        </Button>
        {placement === 'after-submit' ? providerButtons : null}
        {forgotPasswordHref ? (
          <Link href={forgotPasswordHref} fs={14}>
            {copy.login.forgot}
          </Link>
        ) : null}
        {registerHref ? (
          <Link href={registerHref} fs={14}>
            {copy.login.register}
          </Link>
        ) : null}
        {placement === 'after-links' ? providerButtons : null}
      </Flex>
      {consent.dialog}
    </form>
  );
}

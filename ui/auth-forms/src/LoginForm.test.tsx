import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { KitRootProvider } from '@velmora/ui';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { AuthProvider } from './AuthProvider';
import type { AuthClient, AuthMethods } from './client';
import { AuthFormsCopyProvider } from './copy/AuthFormsCopyProvider';
import type { AuthFormsCopyOverrides, AuthFormsLocale } from './copy/types';
import type { LegalConsentDocument, LegalConsentOptions } from './legal/types';
import { LoginForm, type LoginFormProps } from './LoginForm';
import { CURRENT_USER_QUERY_KEY } from './useCurrentUser';

const METHODS: AuthMethods = {
  allowed_oauth_providers: ['google', 'github', 'yandex'],
  oauth_client_ids: { google: 'g-id', github: ' ', yandex: 'y-id' },
  email_password_allowed: true,
};

const doc = (id: string, version: string, required?: boolean): LegalConsentDocument => ({
  id,
  title: id.toUpperCase(),
  version,
  href: `https://example.test/legal/${id}`,
  acceptance: `${id}@${version}`,
  ...(required === undefined ? {} : { required }),
});
const DOCUMENTS = [doc('terms', '2'), doc('privacy', '5'), doc('news', '1', false)];
const CONSENT_KEY = 'test:consent';
const consent = (extra: Partial<LegalConsentOptions> = {}): LegalConsentOptions => ({
  documents: DOCUMENTS,
  storage: { key: CONSENT_KEY },
  ...extra,
});

interface Fixture {
  client: AuthClient;
  login: ReturnType<typeof vi.fn>;
  queryClient: QueryClient;
}

function renderForm(
  props: LoginFormProps = {},
  options: { locale?: AuthFormsLocale; overrides?: AuthFormsCopyOverrides } = {},
): Fixture {
  const login = vi.fn(async (username: string) => ({ user: { username } }));
  const client = { login } as unknown as AuthClient;
  const queryClient = new QueryClient({ defaultOptions: { mutations: { retry: false } } });
  const wrap = (children: ReactNode) => (
    <QueryClientProvider client={queryClient}>
      <KitRootProvider>
        <AuthProvider client={client}>
          <AuthFormsCopyProvider locale={options.locale} overrides={options.overrides}>
            {children}
          </AuthFormsCopyProvider>
        </AuthProvider>
      </KitRootProvider>
    </QueryClientProvider>
  );
  render(wrap(<LoginForm methods={METHODS} {...props} />));
  return { client, login, queryClient };
}

function fill(username: string, password: string) {
  fireEvent.change(screen.getByLabelText('Email or username'), { target: { value: username } });
  fireEvent.change(screen.getByLabelText('Password'), { target: { value: password } });
}

const submit = () => fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
const storedConsent = () => JSON.parse(localStorage.getItem(CONSENT_KEY) ?? 'null');
const apiError = (code: string) => ({
  name: 'ApiError',
  status: 400,
  code,
  message: 'x',
  fields: [],
});
const storeAccepted = (...entries: Array<[string, string]>) =>
  localStorage.setItem(
    CONSENT_KEY,
    JSON.stringify({
      schemaVersion: 1,
      acceptedDocuments: entries.map(([id, version]) => ({ id, version })),
    }),
  );
const checkboxIn = (dialog: HTMLElement) => (title: string) =>
  within(dialog).getByRole<HTMLInputElement>('checkbox', { name: `I accept ${title}` });
const ACCEPTED_REQUIRED = { accepted_legal_documents: ['terms@2', 'privacy@5'] };

afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe('submitting', () => {
  it('sends empty and untrimmed values as typed, with no payload keys of its own', async () => {
    const { login } = renderForm();
    submit();
    await waitFor(() => expect(login).toHaveBeenCalledWith('', '', {}));
    fill('  ann ', ' pw ');
    submit();
    await waitFor(() => expect(login).toHaveBeenLastCalledWith('  ann ', ' pw ', {}));
  });

  it('merges the extra payload, the consent keys winning', async () => {
    const { login } = renderForm({
      extraPayload: () => ({ device: 'desk', accepted_legal_documents: 'stale' }),
      legalConsent: { enabled: false, documents: DOCUMENTS },
    });
    submit();
    await waitFor(() => expect(login).toHaveBeenCalledWith('', '', { device: 'desk', accepted_legal_documents: [] }));
  });

  it('stores the user and calls onSuccess', async () => {
    const onSuccess = vi.fn();
    const { queryClient } = renderForm({ onSuccess });
    fill('ann', 'pw');
    submit();
    await waitFor(() => expect(onSuccess).toHaveBeenCalledWith({ username: 'ann' }));
    expect(queryClient.getQueryData(CURRENT_USER_QUERY_KEY)).toEqual({ username: 'ann' });
  });

  it.each<[string, unknown, string]>([
    ['a known code', apiError('invalid_credentials'), 'Invalid email, username or password.'],
    ['an unknown code', apiError('teapot'), 'Unable to complete the request.'],
    ['another error', new Error('Disk is full.'), 'Disk is full.'],
  ])('shows %s and keeps the typed values', async (_, error, text) => {
    const { login } = renderForm();
    login.mockRejectedValueOnce(error);
    fill('ann', 'pw');
    submit();
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(screen.getByLabelText<HTMLInputElement>('Email or username').value).toBe('ann');
    expect(screen.getByLabelText<HTMLInputElement>('Password').value).toBe('pw');
  });

  it('shows the progress text and refuses a second submit while pending', async () => {
    let finish: (value: { user: object }) => void = () => undefined;
    const { login } = renderForm();
    login.mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)));
    submit();
    const pending = await screen.findByRole('button', { name: 'Signing in...' });
    expect(pending).toHaveProperty('disabled', true);
    fireEvent.submit(pending.closest('form')!);
    await act(async () => finish({ user: {} }));
    expect(login).toHaveBeenCalledTimes(1);
    await screen.findByRole('button', { name: 'Sign in' });
  });

  it('disables only the submit button when password sign-in is not allowed', async () => {
    const authorizeHandler = vi.fn();
    renderForm({
      methods: { ...METHODS, email_password_allowed: false },
      oauthButtons: { authorizeHandler },
    });
    expect(screen.getByRole('button', { name: 'Sign in' })).toHaveProperty('disabled', true);
    expect(screen.getByLabelText('Password')).toHaveProperty('disabled', false);
    fireEvent.click(screen.getByRole('button', { name: 'Sign in with Google' }));
    await waitFor(() => expect(authorizeHandler).toHaveBeenCalledWith('google', 'g-id', '/overview', {}));
  });

  it('takes the Russian texts with one key overridden', () => {
    renderForm({}, { locale: 'ru', overrides: { login: { submit: 'Вход' } } });
    expect(screen.getByRole('button', { name: 'Вход' })).toBeTruthy();
    expect(screen.getByLabelText('Email или логин')).toBeTruthy();
  });

  it('refuses to render outside AuthProvider', () => {
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => render(<LoginForm />)).toThrow('AuthProvider is missing.');
    quiet.mockRestore();
  });
});

describe('provider buttons', () => {
  it('shows a button only for providers with a client identifier', () => {
    renderForm({ oauthButtons: { authorizeHandler: vi.fn() } });
    const buttons = screen.getAllByRole('button', { name: /^Sign in with/ });
    expect(buttons.map((button) => button.textContent)).toEqual(['Sign in with Google', 'Sign in with Yandex']);
  });

  it('renders no container when no provider is visible', () => {
    renderForm({
      methods: { ...METHODS, oauth_client_ids: {} },
      oauthButtons: { className: 'oauth-row' },
    });
    expect(document.querySelector('.oauth-row')).toBeNull();
  });

  it('refuse without an authorize handler and never leave the page', () => {
    const address = window.location.href;
    renderForm();
    const google = screen.getByRole('button', { name: 'Sign in with Google' });
    expect(google).toHaveProperty('disabled', true);
    fireEvent.click(google);
    expect(window.location.href).toBe(address);
  });

  it('pass through the consent step with its payload', async () => {
    const authorizeHandler = vi.fn();
    renderForm({ legalConsent: consent(), oauthButtons: { authorizeHandler }, next: '/after' });
    fireEvent.click(screen.getByRole('button', { name: 'Sign in with Yandex' }));
    const dialog = await screen.findByRole('dialog');
    fireEvent.click(checkboxIn(dialog)('TERMS'));
    fireEvent.click(checkboxIn(dialog)('PRIVACY'));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Accept and continue' }));
    await waitFor(() => expect(authorizeHandler).toHaveBeenCalledWith('yandex', 'y-id', '/after', ACCEPTED_REQUIRED));
  });

  it('start directly without the consent step when the host turns it off', () => {
    const authorizeHandler = vi.fn();
    renderForm({
      legalConsent: consent(),
      oauthLegalConsent: false,
      oauthButtons: { authorizeHandler },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Sign in with Google' }));
    expect(authorizeHandler).toHaveBeenCalledWith('google', 'g-id', '/overview', undefined);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('auto-start the named provider once', async () => {
    const authorizeHandler = vi.fn();
    renderForm({
      oauthLegalConsent: false,
      oauthButtons: { authorizeHandler, autoAuthorizeProvider: 'yandex' },
    });
    await waitFor(() => expect(authorizeHandler).toHaveBeenCalledTimes(1));
    expect(authorizeHandler).toHaveBeenCalledWith('yandex', 'y-id', '/overview', undefined);
  });
});

describe('legal consent', () => {
  it('asks again for a document accepted in an old version, storing what is checked', async () => {
    storeAccepted(['terms', '1'], ['privacy', '5']);
    const { login } = renderForm({ legalConsent: consent() });
    submit();
    const dialog = await screen.findByRole('dialog');
    const terms = checkboxIn(dialog)('TERMS');
    expect(terms.checked).toBe(false);
    expect(checkboxIn(dialog)('PRIVACY').checked).toBe(true);
    const confirm = within(dialog).getByRole('button', { name: 'Accept and continue' });
    expect(confirm).toHaveProperty('disabled', true);
    fireEvent.click(terms);
    fireEvent.click(confirm);
    await waitFor(() => expect(login).toHaveBeenCalledWith('', '', ACCEPTED_REQUIRED));
    expect(storedConsent()).toEqual({
      schemaVersion: 1,
      acceptedDocuments: [
        { id: 'terms', version: '2' },
        { id: 'privacy', version: '5' },
      ],
    });
  });

  it('goes ahead without a dialog when every required document is accepted', async () => {
    storeAccepted(['privacy', '5'], ['terms', '2']);
    const { login } = renderForm({ legalConsent: consent() });
    submit();
    await waitFor(() => expect(login).toHaveBeenCalledWith('', '', ACCEPTED_REQUIRED));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('with the first document checking all, unchecking it unchecks every document', async () => {
    renderForm({ legalConsent: consent({ selectAllOnFirstDocumentCheck: true }) });
    submit();
    const dialog = await screen.findByRole('dialog');
    const box = checkboxIn(dialog);
    const checked = () => ['TERMS', 'PRIVACY', 'NEWS'].map((title) => box(title).checked);
    fireEvent.click(box('TERMS'));
    expect(checked()).toEqual([true, true, true]);
    fireEvent.click(box('NEWS'));
    expect(checked()).toEqual([true, true, false]);
    fireEvent.click(box('TERMS'));
    expect(checked()).toEqual([false, false, false]);
    expect(within(dialog).getByText(/\(optional\)/)).toBeTruthy();
    const link = within(dialog).getByRole('link', { name: 'NEWS' });
    expect(link.getAttribute('target')).toBe('_blank');
    expect(link.getAttribute('rel')).toBe('noreferrer');
  });

  const cancel = () => fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Cancel' }));
  const escape = () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
  it.each([
    ['the cancel button', cancel],
    ['Escape', escape],
  ])('closing by %s sends nothing and stores nothing', async (_, close) => {
    const { login } = renderForm({ legalConsent: consent() });
    submit();
    await screen.findByRole('dialog');
    close();
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(login).not.toHaveBeenCalled();
    expect(storedConsent()).toBeNull();
  });

  it('asks on every attempt when nothing is stored', async () => {
    const { login } = renderForm({ legalConsent: consent({ storage: false }) });
    // Label and text queries: role queries walk the whole accessibility tree on every call, which a
    // busy machine turns into seconds. Each attempt needs the sign-in to have settled, not the
    // dialog's closing animation to have run out: the dialog opens again on the next attempt.
    const button = (name: string) => screen.getByText(name).closest('button') as HTMLButtonElement;
    for (let attempt = 1; attempt <= 2; attempt += 1) {
      fireEvent.click(button('Sign in'));
      const dialog = await screen.findByRole('dialog');
      const box = (title: string) => within(dialog).getByLabelText<HTMLInputElement>(`I accept ${title}`);
      expect(box('TERMS').checked).toBe(false);
      fireEvent.click(box('TERMS'));
      fireEvent.click(box('PRIVACY'));
      fireEvent.click(button('Accept and continue'));
      expect(dialog.dataset.state).toBe('closing');
      await waitFor(() => expect(login).toHaveBeenCalledTimes(attempt));
      await waitFor(() => expect(button('Sign in').disabled).toBe(false));
    }
    expect(localStorage.length).toBe(0);
  });
});

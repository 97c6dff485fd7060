import { afterEach, describe, expect, it } from 'vitest';

import { ApiError } from '../apiError';
import { answering, Rejection, rejectionOf } from '../testing/fakeBridge';
import { nativeAuthClient } from './nativeAuthClient';

afterEach(() => {
  delete window.__PARLUNE_BRIDGE__;
});

const PROFILE = { id: 7, username: 'ada', email: 'ada@example.com' };
const NOT_AUTHENTICATED = { code: 'not_authenticated', fields: [], message: 'Sign in.', status: 401 };

describe('NativeAuthClient', () => {
  it.each<[string, () => Promise<unknown>, string, unknown, unknown, unknown]>([
    ['me', () => nativeAuthClient.me(), 'auth_me', {}, PROFILE, PROFILE],
    [
      'methods',
      () => nativeAuthClient.methods(),
      'auth_methods',
      {},
      { email_password_allowed: true },
      {
        email_password_allowed: true,
      },
    ],
    [
      "methods from the maker's site",
      () => nativeAuthClient.methods('https://account.velmora.com'),
      'auth_methods',
      {},
      { email_password_allowed: false },
      { email_password_allowed: false },
    ],
    ['refresh', () => nativeAuthClient.refresh(), 'auth_refresh', {}, PROFILE, { user: PROFILE }],
    ['logout', () => nativeAuthClient.logout(), 'auth_logout', {}, null, null],
    [
      'requestPasswordReset',
      () => nativeAuthClient.requestPasswordReset('ada@example.com'),
      'auth_password_reset_request',
      { email: 'ada@example.com' },
      null,
      null,
    ],
    [
      'confirmPasswordReset',
      () => nativeAuthClient.confirmPasswordReset({ email: 'a@b.c', code: '123456', password: 'pw' }),
      'auth_password_reset_confirm',
      { request: { email: 'a@b.c', code: '123456', password: 'pw' } },
      null,
      null,
    ],
  ])('%s calls its command and answers its result', async (_, call, command, args, answer, result) => {
    const bridge = answering({ [command]: answer });
    await expect(call()).resolves.toEqual(result);
    expect(bridge.calls).toEqual([{ command, args }]);
  });

  it('login sends the request with the accepted documents and answers the user', async () => {
    const bridge = answering({ auth_login: PROFILE });
    const result = await nativeAuthClient.login(' ada ', ' secret ', {
      accepted_legal_documents: [
        { document_slug: 'terms', version: '2024-05', language: 'en' },
        { version: '3', language: 'ru', document_slug: 'privacy-policy' },
      ],
    });
    expect(result).toEqual({ user: PROFILE });
    expect(bridge.calls).toEqual([
      {
        command: 'auth_login',
        args: {
          request: {
            username: ' ada ',
            password: ' secret ',
            acceptedLegalDocuments: [
              { documentSlug: 'terms', version: '2024-05', language: 'en' },
              { documentSlug: 'privacy-policy', version: '3', language: 'ru' },
            ],
          },
        },
      },
    ]);
  });

  it('login without a payload sends no documents', async () => {
    const bridge = answering({ auth_login: PROFILE });
    await nativeAuthClient.login('ada', 'pw', {});
    expect(bridge.calls[0]?.args).toEqual({
      request: { username: 'ada', password: 'pw', acceptedLegalDocuments: [] },
    });
  });

  it('login with a bad payload fails before any command', async () => {
    const bridge = answering({});
    const error = await rejectionOf(nativeAuthClient.login('ada', 'pw', { next: '/' }));
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({
      status: 400,
      code: 'invalid_native_request',
      message: 'The authentication payload contains unsupported fields.',
    });
    expect(bridge.calls).toEqual([]);
  });

  it.each<[string, () => Promise<unknown>, string, string]>([
    [
      'methods for another origin',
      () => nativeAuthClient.methods('https://evil.example'),
      'oauth_origin_not_allowed',
      'The authentication origin is not allowed.',
    ],
    [
      'register',
      () => nativeAuthClient.register(),
      'native_registration_unavailable',
      'Account creation is not available in this desktop build.',
    ],
    [
      'sendVerificationCode',
      () => nativeAuthClient.sendVerificationCode(),
      'native_email_verification_unavailable',
      'Email verification is not available from this screen.',
    ],
    [
      'confirmEmail',
      () => nativeAuthClient.confirmEmail(),
      'native_email_verification_unavailable',
      'Email verification is not available from this screen.',
    ],
    [
      'oauthCallback',
      () => nativeAuthClient.oauthCallback(),
      'native_oauth_callback_owned_by_desktop_shell',
      'OAuth callbacks are handled by the secure desktop transport.',
    ],
  ])('%s refuses without calling a command', async (_, call, code, message) => {
    const bridge = answering({});
    const error = await rejectionOf(call());
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ status: 501, code, message, fields: [] });
    expect(bridge.calls).toEqual([]);
  });

  it.each<[string, unknown, Record<string, unknown>]>([
    ['a command error', NOT_AUTHENTICATED, { status: 401, code: 'not_authenticated', message: 'Sign in.' }],
    ['a plain text', 'invalid args `request`', { status: 0, code: 'network_error', message: 'invalid args `request`' }],
  ])('every failure of a command arrives as an ApiError: %s', async (_, rejection, expected) => {
    answering({ auth_me: new Rejection(rejection) });
    const error = await rejectionOf(nativeAuthClient.me());
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject(expected);
  });

  it('names its routes', () => {
    expect(nativeAuthClient.routes.login).toBe('native://auth/login');
    expect(nativeAuthClient.routes.oauthCallback('yandex')).toBe('native://auth/oauth/yandex/callback');
  });
});

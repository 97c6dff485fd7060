import { afterEach, describe, expect, it } from 'vitest';

import { buildAuthorizeUrl, OAUTH_STATE_KEY_PREFIX, OAUTH_VERIFIER_KEY_PREFIX } from './authorizeUrl';
import { sanitizeReturnPath } from './returnPath';

const ORIGIN = 'https://app.example.test';

async function s256(text: string): Promise<string> {
  const bytes = new TextEncoder().encode(text);
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  const base64 = btoa(String.fromCharCode(...digest));
  return base64.replaceAll('+', '-').replaceAll('/', '_').replace(/=+$/, '');
}

describe('sanitizeReturnPath', () => {
  it.each<[unknown, string]>([
    ['/overview/settings?tab=2', '/overview/settings?tab=2'],
    ['/reports#top', '/reports#top'],
    ['//evil.test/path', '/'],
    ['/%2Fevil.test', '/'],
    ['/%252F%252Fevil.test', '/'],
    ['/%25252525252F%25252525252Fevil.test', '/'],
    ['/\\evil.test', '/'],
    ['/%5Cevil.test', '/'],
    ['/line\nbreak', '/'],
    ['https://evil.test/', '/'],
    ['relative/path', '/'],
    ['/%E0%A4%A', '/'],
    [`/${'a'.repeat(2048)}`, '/'],
    [42, '/'],
    ['/login', '/overview'],
    ['/ru/register?x=1', '/overview'],
    ['/auth/oauth/google/callback', '/overview'],
    ['/authors', '/authors'],
  ])('%j gives %s', (value, expected) => {
    expect(sanitizeReturnPath(value, ORIGIN)).toBe(expected);
  });
});

describe('buildAuthorizeUrl', () => {
  afterEach(() => sessionStorage.clear());

  it('refuses a blank client identifier or an empty redirect address', async () => {
    await expect(buildAuthorizeUrl('google', '  ')).rejects.toThrow('oauth_client_id_missing');
    await expect(buildAuthorizeUrl('google', 'id', { redirectUri: '' })).rejects.toThrow('oauth_redirect_uri_missing');
  });

  it('keeps state and verifier for the callback and sends the S256 challenge', async () => {
    const address = new URL(
      await buildAuthorizeUrl('github', 'client-1', {
        returnTo: '//evil.test',
        callbackPayload: { invite: 'x' },
      }),
    );
    expect(address.origin + address.pathname).toBe('https://github.com/login/oauth/authorize');
    const params = Object.fromEntries(address.searchParams);
    const record = JSON.parse(sessionStorage.getItem(`${OAUTH_STATE_KEY_PREFIX}github`)!);
    const verifier = sessionStorage.getItem(`${OAUTH_VERIFIER_KEY_PREFIX}github`)!;
    expect(verifier).toMatch(/^[A-Za-z0-9_-]{64}$/);
    expect(record).toMatchObject({
      state: params.state,
      returnTo: '/',
      callbackPayload: { invite: 'x' },
    });
    expect(params).toEqual({
      client_id: 'client-1',
      redirect_uri: `${window.location.origin}/auth/oauth/github/callback`,
      response_type: 'code',
      state: expect.stringMatching(/^[A-Za-z0-9_-]{32}$/),
      code_challenge: await s256(verifier),
      code_challenge_method: 'S256',
      scope: 'read:user user:email',
    });
  });

  it('asks Google to let the user pick an account', async () => {
    const address = new URL(await buildAuthorizeUrl('google', 'client-2'));
    expect(address.searchParams.get('scope')).toBe('openid email profile');
    expect(address.searchParams.get('prompt')).toBe('select_account');
  });
});

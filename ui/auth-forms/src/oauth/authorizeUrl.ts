// OAuth authorization-code sign-in with PKCE for a host that runs entirely in a browser page:
// builds the provider's authorization address and keeps the state and verifier for the callback.
import type { OAuthProvider } from '../client';
import { sanitizeReturnPath } from './returnPath';

const STATE_BYTES = 24;
const VERIFIER_BYTES = 48;
export const OAUTH_STATE_KEY_PREFIX = 'velmora_auth_state_';
export const OAUTH_VERIFIER_KEY_PREFIX = 'velmora_auth_verifier_';

const PROVIDER_AUTHORIZATION = {
  google: {
    endpoint: 'https://accounts.google.com/o/oauth2/v2/auth',
    params: { scope: 'openid email profile', prompt: 'select_account' },
  },
  github: {
    endpoint: 'https://github.com/login/oauth/authorize',
    params: { scope: 'read:user user:email' },
  },
  yandex: {
    endpoint: 'https://oauth.yandex.com/authorize',
    params: { scope: 'login:email login:info' },
  },
} satisfies Record<OAuthProvider, { endpoint: string; params: Record<string, string> }>;

export interface OAuthStateRecord {
  state: string;
  returnTo: string;
  /** Milliseconds since the epoch. */
  createdAt: number;
  callbackPayload?: Record<string, unknown>;
}

export interface AuthorizeUrlOptions {
  returnTo?: string;
  redirectUri?: string;
  callbackPayload?: Record<string, unknown>;
}

function base64Url(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replaceAll('+', '-').replaceAll('/', '_').replace(/=+$/, '');
}

function randomText(crypto: Crypto, length: number): string {
  return base64Url(crypto.getRandomValues(new Uint8Array(length)));
}

export async function buildAuthorizeUrl(
  provider: OAuthProvider,
  clientId: string,
  options: AuthorizeUrlOptions = {},
): Promise<string> {
  const crypto = typeof window === 'undefined' ? undefined : window.crypto;
  if (!crypto?.subtle || typeof crypto.getRandomValues !== 'function') {
    throw new Error('oauth_browser_required');
  }
  if (clientId.trim() === '') throw new Error('oauth_client_id_missing');
  const redirectUri = options.redirectUri ?? `${window.location.origin}/auth/oauth/${provider}/callback`;
  if (redirectUri === '') throw new Error('oauth_redirect_uri_missing');

  const state = randomText(crypto, STATE_BYTES);
  const verifier = randomText(crypto, VERIFIER_BYTES);
  const challenge = base64Url(
    new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier))),
  );
  const record: OAuthStateRecord = {
    state,
    returnTo: sanitizeReturnPath(options.returnTo ?? '/'),
    createdAt: Date.now(),
    ...(options.callbackPayload ? { callbackPayload: options.callbackPayload } : {}),
  };
  window.sessionStorage.setItem(OAUTH_STATE_KEY_PREFIX + provider, JSON.stringify(record));
  window.sessionStorage.setItem(OAUTH_VERIFIER_KEY_PREFIX + provider, verifier);

  const { endpoint, params } = PROVIDER_AUTHORIZATION[provider];
  const url = new URL(endpoint);
  url.search = new URLSearchParams({
    client_id: clientId,
    redirect_uri: redirectUri,
    response_type: 'code',
    state,
    code_challenge: challenge,
    code_challenge_method: 'S256',
    ...params,
  }).toString();
  return url.toString();
}

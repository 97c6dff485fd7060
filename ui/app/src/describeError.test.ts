import { authFormsCopyEn } from '@velmora/auth-forms';
import { describe, expect, it } from 'vitest';

import { ApiError, toApiError } from './apiError';
import { describeError } from './describeError';

const COMMON = {
  networkError: 'Could not connect. Check your connection and try again.',
  genericError: 'Something went wrong. Please try again.',
};

describe('describeError', () => {
  it.each<[string, unknown, string]>([
    [
      'a known account code',
      new ApiError(401, { code: 'invalid_credentials', message: 'Native text.' }),
      'Invalid email, username or password.',
    ],
    [
      'a known code even with status 0',
      new ApiError(0, { code: 'oauth_provider_timeout', message: 'x' }),
      'The sign-in provider did not respond in time. Try again.',
    ],
    ['network_error', new ApiError(503, { code: 'network_error', message: 'x' }), COMMON.networkError],
    ['status 0 with an unknown code', new ApiError(0, { code: 'tls_failed', message: 'x' }), COMMON.networkError],
    [
      'a rejected command error with params null',
      toApiError({ status: 401, code: 'x', message: 'y', params: null }),
      COMMON.networkError,
    ],
    ['an unknown code', new ApiError(500, { code: 'credential_store_unavailable', message: 'x' }), COMMON.genericError],
    ['a plain-text rejection', 'Realtime channel is not active', COMMON.genericError],
    ['an error instance', new Error('boom'), COMMON.genericError],
    [
      'an error shape from elsewhere',
      { name: 'ApiError', status: 0, code: 'x', message: 'y', fields: [] },
      COMMON.networkError,
    ],
    ['nothing', undefined, COMMON.genericError],
  ])('shows %s', (_, error, text) => {
    expect(describeError(error, COMMON, authFormsCopyEn)).toBe(text);
  });
});

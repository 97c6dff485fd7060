import { afterEach, describe, expect, it } from 'vitest';

import { ApiError, invokeAuthCommand, isCommandErrorShape, toApiError } from './apiError';
import { installBridge } from './testing/fakeBridge';

afterEach(() => {
  delete window.__PARLUNE_BRIDGE__;
});

const VALID = { code: 'invalid_credentials', fields: [], message: 'Wrong password.', status: 401 };

describe('isCommandErrorShape', () => {
  it.each<[string, Record<string, unknown>]>([
    ['the least error', { status: 0, code: 'network_error', message: 'Offline.' }],
    ['every optional member', { ...VALID, params: { a: 1, b: 'x', c: null, d: true }, requestId: 'r-1' }],
    ['status 599', { ...VALID, status: 599 }],
    ['a code of 128 characters', { ...VALID, code: 'a'.repeat(128) }],
    ['a code with every allowed mark', { ...VALID, code: 'a.b:c-d_e' }],
    ['a message of 2048 characters', { ...VALID, message: 'm'.repeat(2048) }],
    ['a message with a line feed and a tab', { ...VALID, message: 'one\ntwo\tthree\r' }],
    ['32 params', { ...VALID, params: Object.fromEntries([...Array(32)].map((_, i) => [`k${i}`, i])) }],
    ['a param at the safe-integer limit', { ...VALID, params: { n: -9007199254740991 } }],
    ['64 field errors', { ...VALID, fields: [...Array(64)].map(() => ({ path: [], code: 'x' })) }],
    [
      'a field error with everything',
      {
        ...VALID,
        fields: [{ path: ['items', 0, 'name'], code: 'blank', message: 'Empty.', params: { max: 3 } }],
      },
    ],
    ['a path of 16 segments', { ...VALID, fields: [{ path: Array(16).fill('a'), code: 'x' }] }],
  ])('accepts %s', (_, value) => {
    expect(isCommandErrorShape(value)).toBe(true);
  });

  it.each<[string, unknown]>([
    ['null', null],
    ['a text', 'Something failed.'],
    ['status 600', { ...VALID, status: 600 }],
    ['status -1', { ...VALID, status: -1 }],
    ['status 1.5', { ...VALID, status: 1.5 }],
    ['status as text', { ...VALID, status: '401' }],
    ['an empty code', { ...VALID, code: '' }],
    ['a code with a blank', { ...VALID, code: 'bad code' }],
    ['a code of 129 characters', { ...VALID, code: 'a'.repeat(129) }],
    ['a message of 2049 characters', { ...VALID, message: 'm'.repeat(2049) }],
    ['a message of blanks only', { ...VALID, message: '   \n ' }],
    ['a message with character 127', { ...VALID, message: 'bad\u007f' }],
    ['a message with character 0', { ...VALID, message: 'bad\u0000' }],
    ['params null', { ...VALID, params: null }],
    ['params as a list', { ...VALID, params: [1] }],
    ['33 params', { ...VALID, params: Object.fromEntries([...Array(33)].map((_, i) => [`k${i}`, i])) }],
    ['a param with an empty key', { ...VALID, params: { '': 1 } }],
    ['a param beyond the safe integers', { ...VALID, params: { n: 9007199254740992 } }],
    ['a param that is not finite', { ...VALID, params: { n: Number.POSITIVE_INFINITY } }],
    ['a param text of 513 characters', { ...VALID, params: { t: 'x'.repeat(513) } }],
    ['a param text with a line feed', { ...VALID, params: { t: 'a\nb' } }],
    ['a param that is an object', { ...VALID, params: { o: {} } }],
    ['requestId null', { ...VALID, requestId: null }],
    ['an empty requestId', { ...VALID, requestId: '' }],
    ['a requestId of 257 characters', { ...VALID, requestId: 'r'.repeat(257) }],
    ['fields null', { ...VALID, fields: null }],
    ['65 field errors', { ...VALID, fields: [...Array(65)].map(() => ({ path: [], code: 'x' })) }],
    ['a path of 17 segments', { ...VALID, fields: [{ path: Array(17).fill('a'), code: 'x' }] }],
    ['an empty path segment', { ...VALID, fields: [{ path: [''], code: 'x' }] }],
    ['a path segment 1.5', { ...VALID, fields: [{ path: [1.5], code: 'x' }] }],
    ['a field error without a path', { ...VALID, fields: [{ code: 'x' }] }],
    ['a field error with a bad code', { ...VALID, fields: [{ path: [], code: 'x y' }] }],
    ['a field error with a null message', { ...VALID, fields: [{ path: [], code: 'x', message: null }] }],
    ['a field error that is null', { ...VALID, fields: [null] }],
  ])('refuses %s', (_, value) => {
    expect(isCommandErrorShape(value)).toBe(false);
  });
});

describe('toApiError', () => {
  it('keeps an ApiError as it is', () => {
    const error = new ApiError(401, { code: 'invalid_credentials', message: 'No.' });
    expect(toApiError(error)).toBe(error);
  });

  it('takes every member of a well-formed command error', () => {
    const error = toApiError({ ...VALID, params: { attempts: 3 }, requestId: 'req-7' });
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({
      name: 'ApiError',
      status: 401,
      code: 'invalid_credentials',
      message: 'Wrong password.',
      params: { attempts: 3 },
      fields: [],
      requestId: 'req-7',
    });
    expect(error.details).toBeUndefined();
    expect(error.retryAfterSeconds).toBeUndefined();
  });

  it('gives an empty field list when the command error has none', () => {
    expect(toApiError({ status: 500, code: 'x', message: 'Failed.' }).fields).toEqual([]);
  });

  it.each<[string, unknown, string]>([
    ['a command error whose params is null', { ...VALID, params: null }, 'Something went wrong. Please try again.'],
    ['a non-blank text', 'Could not reach the shell.', 'Could not reach the shell.'],
    ['a blank text', '   ', 'Something went wrong. Please try again.'],
    ['an error instance', new TypeError('Load failed'), 'Load failed'],
    ['an error with a blank message', new Error(' '), 'Something went wrong. Please try again.'],
    ['undefined', undefined, 'Something went wrong. Please try again.'],
    ['a number', 42, 'Something went wrong. Please try again.'],
  ])('turns %s into a network error', (_, value, message) => {
    const error = toApiError(value);
    expect(error).toMatchObject({ status: 0, code: 'network_error', message, fields: [] });
  });
});

describe('ApiError.withMessage', () => {
  it('copies everything but the message', () => {
    const cause = new Error('underneath');
    const error = new ApiError(
      429,
      {
        code: 'auth_rate_limited',
        message: 'Slow down.',
        params: { seconds: 30 },
        fields: [{ path: ['username'], code: 'blank' }],
        details: { hint: 1 },
        request_id: 'req-1',
      },
      { cause, retryAfterSeconds: 30 },
    );
    const copy = error.withMessage('Try later.');
    expect(copy).not.toBe(error);
    expect(copy).toMatchObject({
      message: 'Try later.',
      status: 429,
      code: 'auth_rate_limited',
      params: { seconds: 30 },
      fields: [{ path: ['username'], code: 'blank' }],
      details: { hint: 1 },
      requestId: 'req-1',
      retryAfterSeconds: 30,
    });
    expect(copy.cause).toBe(cause);
  });

  it('leaves absent members absent', () => {
    const copy = new ApiError(500, { code: 'x', message: 'a' }).withMessage('b');
    expect(copy).toMatchObject({ status: 500, code: 'x', message: 'b', fields: [] });
    expect([copy.params, copy.details, copy.requestId, copy.cause]).toEqual([
      undefined,
      undefined,
      undefined,
      undefined,
    ]);
  });
});

describe('invokeAuthCommand', () => {
  it('resolves with the result and rejects with an ApiError', async () => {
    installBridge(async () => ({ username: 'ada' }));
    await expect(invokeAuthCommand('auth_me')).resolves.toEqual({ username: 'ada' });

    installBridge(() => Promise.reject({ status: 401, code: 'not_authenticated', message: 'Sign in.' }));
    const rejection = await invokeAuthCommand('auth_me').catch((error: unknown) => error);
    expect(rejection).toBeInstanceOf(ApiError);
    expect(rejection).toMatchObject({ status: 401, code: 'not_authenticated' });
  });

  it('turns a missing bridge into a network error', async () => {
    const rejection = await invokeAuthCommand('auth_me').catch((error: unknown) => error);
    expect(rejection).toMatchObject({
      status: 0,
      code: 'network_error',
      message: 'The native bridge is not available.',
    });
  });
});

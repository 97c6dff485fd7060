import { describe, expect, it } from 'vitest';

import { isApiErrorShape } from '../client';
import { AUTH_ERROR_CODES, isKnownAuthErrorCode } from '../errorCodes';
import { resolveAuthErrorMessage } from '../errorMessage';
import { authFormsCopyEn } from './en';
import { mergeAuthFormsCopy } from './mergeCopy';
import { authFormsCopyRu } from './ru';

const apiError = (code: string) => ({ name: 'ApiError', status: 400, code, message: 'x', fields: [] });

describe('mergeAuthFormsCopy', () => {
  it('keeps every other Russian text when one key is overridden', () => {
    const copy = mergeAuthFormsCopy('ru', { login: { submit: 'Вход' } });
    expect(copy.login).toEqual({ ...authFormsCopyRu.login, submit: 'Вход' });
    expect(copy.errors).toBe(authFormsCopyRu.errors);
  });

  it('replaces the whole providers map when an oauth override carries one', () => {
    const providers = { google: 'G', github: 'GH', yandex: 'Y' };
    const copy = mergeAuthFormsCopy('en', { oauth: { providers } });
    expect(copy.oauth).toEqual({ signInWith: 'Sign in with {provider}', providers });
  });
});

describe('error codes', () => {
  it('has a text for each of the 42 codes in both languages', () => {
    const codes = Object.values(AUTH_ERROR_CODES);
    expect(new Set(codes).size).toBe(42);
    expect(Object.keys(authFormsCopyEn.errors).sort()).toEqual([...codes].sort());
    expect(Object.keys(authFormsCopyRu.errors).sort()).toEqual([...codes].sort());
    expect(codes.every(isKnownAuthErrorCode)).toBe(true);
    expect(isKnownAuthErrorCode('network_error')).toBe(false);
  });

  it.each<[string, unknown, string]>([
    ['a known code', apiError('invalid_credentials'), 'Invalid email, username or password.'],
    ['an unknown code', apiError('teapot'), 'Unable to complete the request.'],
    ['another error object', new Error('Disk is full.'), 'Disk is full.'],
    ['an object with a message', { message: 'Plain.' }, 'Plain.'],
    ['an error without a message', new Error(''), 'Unable to complete the request.'],
    ['a text', 'boom', 'Unable to complete the request.'],
    ['nothing', undefined, 'Unable to complete the request.'],
  ])('shows %s', (_, error, text) => {
    expect(resolveAuthErrorMessage(error, authFormsCopyEn)).toBe(text);
  });

  it('takes the given fallback and the locale of the copy', () => {
    expect(resolveAuthErrorMessage(apiError('teapot'), authFormsCopyEn, 'Nope.')).toBe('Nope.');
    expect(resolveAuthErrorMessage(apiError('user_inactive'), authFormsCopyRu)).toBe('Этот аккаунт отключён.');
  });

  it.each<[string, unknown, boolean]>([
    ['an account error', apiError('x'), true],
    ['a different name', { ...apiError('x'), name: 'Error' }, false],
    ['a status as text', { ...apiError('x'), status: '400' }, false],
    ['fields that are not a list', { ...apiError('x'), fields: {} }, false],
    ['null', null, false],
  ])('recognises %s', (_, value, expected) => {
    expect(isApiErrorShape(value)).toBe(expected);
  });
});

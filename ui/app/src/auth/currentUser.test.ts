import { QueryClient } from '@tanstack/react-query';
import { CURRENT_USER_QUERY_KEY } from '@velmora/auth-forms';
import { describe, expect, it } from 'vitest';

import type { AuthSnapshot } from '../bridge';
import { applyAuthSnapshot } from './applyAuthSnapshot';
import { profileDisplayName } from './profileDisplayName';

const PROFILE = { username: 'ada' };
const EARLIER = { username: 'grace' };

describe('applyAuthSnapshot', () => {
  it.each<[string, AuthSnapshot, unknown]>([
    ['authenticated with a profile', { phase: 'authenticated', profile: PROFILE }, PROFILE],
    ['authenticated without a profile', { phase: 'authenticated', profile: null }, EARLIER],
    ['signedOut', { phase: 'signedOut', profile: null }, null],
    ['error', { phase: 'error', profile: null, message: 'Stored session is invalid' }, null],
    ['authorizing', { phase: 'authorizing', profile: null }, EARLIER],
    ['bootstrapping', { phase: 'bootstrapping', profile: null }, EARLIER],
  ])('%s', (_, snapshot, expected) => {
    const queryClient = new QueryClient();
    queryClient.setQueryData(CURRENT_USER_QUERY_KEY, EARLIER);
    applyAuthSnapshot(queryClient, snapshot);
    expect(queryClient.getQueryData(CURRENT_USER_QUERY_KEY)).toEqual(expected);
  });
});

describe('profileDisplayName', () => {
  it.each<[Record<string, unknown>, string]>([
    [{ name: ' Ada Lovelace ', username: 'ada' }, 'Ada Lovelace'],
    [{ name: '  ', first_name: 'Ada', username: 'ada' }, 'Ada'],
    [{ preferred_username: 'ada.l', username: 'ada' }, 'ada.l'],
    [{ name: 7, username: 'ada' }, 'ada'],
    [{ email: 'ada@example.com' }, 'ada@example.com'],
    [{ id: 1 }, 'Velmora user'],
  ])('%o is shown as %s', (profile, name) => {
    expect(profileDisplayName(profile, 'Velmora user')).toBe(name);
  });
});

import { afterEach, describe, expect, it } from 'vitest';

import { ApiError } from '../apiError';
import { answering, installBridge, Rejection, rejectionOf } from '../testing/fakeBridge';
import { authCommands } from './authCommands';

afterEach(() => {
  delete window.__PARLUNE_BRIDGE__;
});

const PROFILE = { id: 7, username: 'ada', email: 'ada@example.com' };
describe('authCommands', () => {
  const SNAPSHOT = { phase: 'authorizing', profile: null, message: null };

  it.each<[string, () => Promise<unknown>, string, unknown, unknown]>([
    ['beginOAuth', () => authCommands.beginOAuth('github'), 'auth_begin_oauth', { provider: 'github' }, SNAPSHOT],
    ['cancelOAuth', () => authCommands.cancelOAuth(), 'auth_cancel_oauth', {}, SNAPSHOT],
    ['legalDocuments', () => authCommands.legalDocuments('ru'), 'auth_legal_documents', { language: 'ru' }, []],
    [
      'openLegalDocument',
      () => authCommands.openLegalDocument('https://account.velmora.com/legal/terms'),
      'auth_open_legal_document',
      { url: 'https://account.velmora.com/legal/terms' },
      null,
    ],
  ])('%s calls its command', async (_, call, command, args, answer) => {
    const bridge = answering({ [command]: answer });
    await expect(call()).resolves.toEqual(answer);
    expect(bridge.calls).toEqual([{ command, args }]);
  });

  it('beginOAuth rejects with an ApiError', async () => {
    const inProgress = { code: 'oauth_authorization_in_progress', message: 'Busy.', status: 409 };
    answering({ auth_begin_oauth: new Rejection(inProgress) });
    const error = await rejectionOf(authCommands.beginOAuth('google'));
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject(inProgress);
  });

  it('onChanged hands each snapshot to the handler until unlistened', async () => {
    const bridge = installBridge(async () => undefined);
    const seen: unknown[] = [];
    const unlisten = await authCommands.onChanged((snapshot) => seen.push(snapshot));
    expect(bridge.calls[0]).toMatchObject({
      command: 'plugin:event|listen',
      args: { event: 'auth:changed', target: { kind: 'Any' } },
    });
    const signedIn = { phase: 'authenticated', profile: PROFILE, message: null };
    bridge.emit('auth:changed', signedIn);
    await unlisten();
    bridge.emit('auth:changed', SNAPSHOT);
    expect(seen).toEqual([signedIn]);
  });
});

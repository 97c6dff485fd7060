import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { answering, commandCalls, Rejection } from '../testing/fakeBridge';
import { useBrowserSignIn } from './useBrowserSignIn';

afterEach(() => {
  delete window.__PARLUNE_BRIDGE__;
});

const AUTHORIZING = { phase: 'authorizing', profile: null, message: null };
const describeCode = (error: unknown) => `failed: ${(error as { code: string }).code}`;

function failure(code: string) {
  return new Rejection({ code, fields: [], message: 'Refused.', status: 409 });
}

function renderSignIn() {
  return renderHook(() => useBrowserSignIn(describeCode));
}

describe('useBrowserSignIn', () => {
  it('shows the pending provider and clears it on cancel', async () => {
    const bridge = answering({ auth_begin_oauth: AUTHORIZING, auth_cancel_oauth: AUTHORIZING });
    const { result } = renderSignIn();
    await act(() => result.current.start('github'));
    expect(result.current.pendingProvider).toBe('github');
    await act(() => result.current.cancel());
    expect(result.current).toMatchObject({ pendingProvider: null, action: null, cardError: null });
    expect(commandCalls(bridge).map((call) => call.command)).toEqual(['auth_begin_oauth', 'auth_cancel_oauth']);
  });

  it('calls cancel once for two fast clicks', async () => {
    let answerCancel: (value: unknown) => void = () => undefined;
    const bridge = answering({ auth_begin_oauth: AUTHORIZING });
    const { result } = renderSignIn();
    await act(() => result.current.start('google'));
    bridge.invoke = async (command, args) => {
      bridge.calls.push({ command, args });
      return new Promise((resolve) => (answerCancel = resolve));
    };
    let first: Promise<void> = Promise.resolve();
    act(() => {
      first = result.current.cancel();
      void result.current.cancel();
      void result.current.retry();
    });
    expect(result.current.action).toBe('cancel');
    await act(async () => {
      answerCancel(AUTHORIZING);
      await first;
    });
    expect(commandCalls(bridge).map((call) => call.command)).toEqual(['auth_begin_oauth', 'auth_cancel_oauth']);
  });

  it('retry cancels, then starts the same provider again', async () => {
    const bridge = answering({ auth_begin_oauth: AUTHORIZING, auth_cancel_oauth: AUTHORIZING });
    const { result } = renderSignIn();
    await act(() => result.current.start('yandex'));
    await act(() => result.current.retry());
    expect(result.current.pendingProvider).toBe('yandex');
    expect(commandCalls(bridge).map((call) => [call.command, call.args])).toEqual([
      ['auth_begin_oauth', { provider: 'yandex' }],
      ['auth_cancel_oauth', {}],
      ['auth_begin_oauth', { provider: 'yandex' }],
    ]);
  });

  it('retry does nothing while no provider is pending', async () => {
    const bridge = answering({});
    const { result } = renderSignIn();
    await act(() => result.current.retry());
    expect(commandCalls(bridge)).toEqual([]);
  });

  it.each([
    ['a failed start', 'oauth_provider_not_enabled', null],
    ['an attempt still under way', 'oauth_authorization_in_progress', 'google'],
  ])('%s shows its text; the pending alert stays only for an attempt under way', async (_, code, pending) => {
    answering({ auth_begin_oauth: failure(code) });
    const { result } = renderSignIn();
    await act(() => result.current.start('google'));
    expect(result.current.pendingProvider).toBe(pending);
    expect(result.current.cardError).toBe(`failed: ${code}`);
  });

  it('a failed retry ends the attempt with the failure text', async () => {
    const bridge = answering({ auth_begin_oauth: AUTHORIZING, auth_cancel_oauth: AUTHORIZING });
    const { result } = renderSignIn();
    await act(() => result.current.start('github'));
    bridge.invoke = async (command, args) => {
      bridge.calls.push({ command, args });
      if (command === 'auth_begin_oauth') throw failure('oauth_provider_unavailable').value;
      return AUTHORIZING;
    };
    await act(() => result.current.retry());
    expect(result.current).toMatchObject({
      pendingProvider: null,
      action: null,
      cardError: 'failed: oauth_provider_unavailable',
    });
  });

  it('a failed cancel keeps the attempt and shows the text', async () => {
    answering({ auth_begin_oauth: AUTHORIZING, auth_cancel_oauth: failure('session_invalid') });
    const { result } = renderSignIn();
    await act(() => result.current.start('github'));
    await act(() => result.current.cancel());
    expect(result.current).toMatchObject({
      pendingProvider: 'github',
      cardError: 'failed: session_invalid',
    });
  });
});

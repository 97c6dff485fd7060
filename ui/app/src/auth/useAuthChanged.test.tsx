import { renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { installBridge } from '../testing/fakeBridge';
import { useAuthChanged } from './useAuthChanged';

afterEach(() => {
  delete window.__PARLUNE_BRIDGE__;
});

const SIGNED_OUT = { phase: 'signedOut', profile: null, message: null };

function settle() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

describe('useAuthChanged', () => {
  it('hands payloads to the handler until disposed, then unlistens', async () => {
    const bridge = installBridge(async () => undefined);
    const handler = vi.fn();
    const { unmount } = renderHook(() => useAuthChanged(handler));
    await settle();
    bridge.emit('auth:changed', SIGNED_OUT);
    expect(handler).toHaveBeenCalledWith(SIGNED_OUT);
    unmount();
    bridge.emit('auth:changed', SIGNED_OUT);
    expect(handler).toHaveBeenCalledTimes(1);
    await settle();
    expect(bridge.calls.map((call) => call.command)).toEqual(['plugin:event|listen', 'plugin:event|unlisten']);
  });

  it('undoes a registration that finishes after disposal', async () => {
    let finishListen: (id: number) => void = () => undefined;
    const bridge = installBridge((command) =>
      command === 'plugin:event|listen' ? new Promise((resolve) => (finishListen = resolve)) : Promise.resolve(null),
    );
    const handler = vi.fn();
    const { unmount } = renderHook(() => useAuthChanged(handler));
    unmount();
    finishListen(9);
    await settle();
    expect(bridge.calls.map((call) => [call.command, call.args])).toEqual([
      ['plugin:event|listen', expect.objectContaining({ event: 'auth:changed' })],
      ['plugin:event|unlisten', { event: 'auth:changed', eventId: 9 }],
    ]);
    expect(bridge.callbacks.size).toBe(0);
  });

  it('reports a refused registration to the native log', async () => {
    const bridge = installBridge(async (command) => {
      if (command === 'plugin:event|listen') throw 'not allowed';
      return null;
    });
    renderHook(() => useAuthChanged(vi.fn()));
    await settle();
    expect(bridge.calls.at(-1)).toEqual({
      command: 'diagnostics_log_renderer',
      args: { event: { level: 'error', message: 'Could not listen to auth:changed: not allowed' } },
    });
  });
});

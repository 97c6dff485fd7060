import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { invokeCommand, listenEvent } from './bridge';
import { reportRendererEvent } from './diagnostics';
import { installBridge, type FakeBridge } from './testing/fakeBridge';

afterEach(() => {
  delete window.__PARLUNE_BRIDGE__;
});

describe('invokeCommand', () => {
  it('sends the name with an empty object when there are no arguments', async () => {
    const bridge = installBridge(async () => '/logs/velmora-parlune.log');
    await expect(invokeCommand('diagnostics_log_path')).resolves.toBe('/logs/velmora-parlune.log');
    expect(bridge.calls).toEqual([{ command: 'diagnostics_log_path', args: {} }]);
  });

  it('sends the arguments as given', async () => {
    const bridge = installBridge(async () => null);
    const event = { level: 'info', message: 'Renderer bootstrap began' } as const;
    await expect(invokeCommand('diagnostics_log_renderer', { event })).resolves.toBeNull();
    expect(bridge.calls).toEqual([{ command: 'diagnostics_log_renderer', args: { event } }]);
  });

  it.each([
    ['a plain text', 'Diagnostics are not available to the current window'],
    ['a command error object', { status: 400, code: 'invalid_native_request', message: 'No.' }],
    ['null', null],
  ])('rejects with %s exactly as native produced it', async (_, error) => {
    installBridge(() => Promise.reject(error));
    const rejection = await invokeCommand('diagnostics_log_path').catch((value: unknown) => value);
    expect(rejection).toBe(error);
  });

  it('rejects when the shell installed no bridge', async () => {
    await expect(invokeCommand('diagnostics_log_path')).rejects.toThrow('The native bridge is not available.');
  });
});

describe('listenEvent', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installBridge(async (command) => (command === 'plugin:event|listen' ? 41 : null));
  });

  it('listens for any window and hands the event object to the handler', async () => {
    const handler = vi.fn();
    await listenEvent('update:error', handler);
    const [callbackId] = [...bridge.callbacks.keys()];
    expect(bridge.calls).toEqual([
      {
        command: 'plugin:event|listen',
        args: { event: 'update:error', target: { kind: 'Any' }, handler: callbackId },
      },
    ]);
    const event = { event: 'update:error', id: 41, payload: 'The update failed.' };
    bridge.callbacks.get(callbackId!)!(event);
    expect(handler).toHaveBeenCalledWith(event);
  });

  it('unlisten removes the handler first, then tells the shell, once', async () => {
    const unlisten = await listenEvent('realtime:event', vi.fn());
    const [callbackId] = [...bridge.callbacks.keys()];
    const order: string[] = [];
    vi.mocked(bridge.unregisterCallback).mockImplementation((id) => {
      order.push(`unregister ${id}`);
      bridge.callbacks.delete(id);
    });
    vi.mocked(bridge.invoke).mockImplementation(async (command, args) => {
      order.push(`${command} ${JSON.stringify(args)}`);
      return null;
    });
    await unlisten();
    await unlisten();
    expect(order).toEqual([
      `unregister ${callbackId}`,
      'plugin:event|unlisten {"event":"realtime:event","eventId":41}',
    ]);
    expect(bridge.callbacks.size).toBe(0);
  });

  it('drops the local handler when the shell refuses the listen', async () => {
    installBridge(() => Promise.reject('not allowed'));
    const refused = window.__PARLUNE_BRIDGE__ as FakeBridge;
    await expect(listenEvent('auth:changed', vi.fn())).rejects.toBe('not allowed');
    expect(refused.callbacks.size).toBe(0);
  });
});

describe('reportRendererEvent', () => {
  // Vitest fails the run on an unhandled rejection, so letting the refusal settle is the check.
  it('swallows a refusal of the native log', async () => {
    const bridge = installBridge(() => Promise.reject('unsupported level'));
    reportRendererEvent({ level: 'error', message: 'boom' });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(bridge.calls).toEqual([
      { command: 'diagnostics_log_renderer', args: { event: { level: 'error', message: 'boom' } } },
    ]);
  });

  it('swallows a missing bridge', async () => {
    expect(() => reportRendererEvent({ level: 'info', message: 'x' })).not.toThrow();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
});

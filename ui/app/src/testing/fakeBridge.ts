// A scripted page bridge for unit tests: records every call, answers by a function of the
// command, and can deliver native events to the registered listeners.
import { vi } from 'vitest';

import type { PageBridge } from '../bridge';

export interface FakeBridge extends PageBridge {
  callbacks: Map<number, (value: unknown) => void>;
  calls: Array<{ command: string; args: unknown }>;
  /** Delivers an event to every listener of `event`, as the shell would. */
  emit(event: string, payload: unknown): void;
}

const LISTEN = 'plugin:event|listen';

export function installBridge(answer: (command: string, args: unknown) => Promise<unknown>): FakeBridge {
  let nextId = 1;
  let nextListener = 100;
  const listeners = new Map<number, { event: string; callbackId: number }>();
  const bridge: FakeBridge = {
    callbacks: new Map(),
    calls: [],
    invoke: vi.fn(async (command: string, args?: Record<string, unknown>) => {
      bridge.calls.push({ command, args });
      const result = await answer(command, args);
      if (command === LISTEN && result === undefined) {
        const listenerId = nextListener++;
        listeners.set(listenerId, {
          event: args?.event as string,
          callbackId: args?.handler as number,
        });
        return listenerId;
      }
      return result;
    }),
    registerCallback: vi.fn((callback: (value: unknown) => void) => {
      const id = nextId++;
      bridge.callbacks.set(id, callback);
      return id;
    }),
    unregisterCallback: vi.fn((id: number) => {
      bridge.callbacks.delete(id);
    }),
    emit(event, payload) {
      for (const [id, listener] of listeners) {
        if (listener.event !== event) continue;
        bridge.callbacks.get(listener.callbackId)?.({ event, id, payload });
      }
    },
  };
  window.__PARLUNE_BRIDGE__ = bridge;
  return bridge;
}

/** The calls other than the event listen and unlisten bookkeeping. */
export function commandCalls(bridge: FakeBridge) {
  return bridge.calls.filter((call) => !call.command.startsWith('plugin:event|'));
}

/** A scripted refusal of a command: `answering` rejects with `value`. */
export class Rejection {
  constructor(readonly value: unknown) {}
}

/** A bridge that answers each listed command with its value; any other command is refused. */
export function answering(answers: Record<string, unknown>): FakeBridge {
  return installBridge(async (command) => {
    if (command.startsWith('plugin:event|')) return undefined;
    if (!(command in answers)) throw `unexpected command ${command}`;
    const answer = answers[command];
    if (answer instanceof Rejection) throw answer.value;
    return answer;
  });
}

/** The value a promise rejects with; fails the test when it resolves. */
export async function rejectionOf(promise: Promise<unknown>): Promise<unknown> {
  return promise.then(
    () => {
      throw new Error('expected a rejection');
    },
    (error: unknown) => error,
  );
}

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RealtimeChannel } from '../bridge';
import { VOLUME_SEND_INTERVAL_MS, createVolumeSender } from './volumeSender';

describe('volume sender', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setUp(active: Set<RealtimeChannel>) {
    const sent: Array<[RealtimeChannel, number]> = [];
    const sender = createVolumeSender({
      isActive: (channel) => active.has(channel),
      send: (channel, volume) => sent.push([channel, volume]),
    });
    return { sent, sender };
  }

  it('sends one command with the newest value of a burst, per channel', () => {
    const { sent, sender } = setUp(new Set(['microphone', 'system']));
    for (let volume = 0; volume >= -10; volume -= 1) sender.change('microphone', volume);
    sender.change('system', 4);
    vi.advanceTimersByTime(VOLUME_SEND_INTERVAL_MS - 1);
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual([
      ['microphone', -10],
      ['system', 4],
    ]);
    sender.change('microphone', -11);
    vi.advanceTimersByTime(VOLUME_SEND_INTERVAL_MS);
    expect(sent.at(-1)).toEqual(['microphone', -11]);
  });

  it('sends nothing for an idle channel or one that stopped before the send was due', () => {
    const active = new Set<RealtimeChannel>(['microphone']);
    const { sent, sender } = setUp(active);
    sender.change('system', 3);
    sender.change('microphone', 5);
    active.delete('microphone');
    vi.advanceTimersByTime(VOLUME_SEND_INTERVAL_MS * 2);
    expect(sent).toEqual([]);
  });

  it('drops scheduled sends when disposed', () => {
    const { sent, sender } = setUp(new Set(['microphone']));
    sender.change('microphone', 2);
    sender.dispose();
    vi.advanceTimersByTime(VOLUME_SEND_INTERVAL_MS * 2);
    expect(sent).toEqual([]);
  });
});

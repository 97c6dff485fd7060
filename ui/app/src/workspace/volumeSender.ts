// Throttles volume changes of a running channel: at most one send per channel every
// VOLUME_SEND_INTERVAL_MS, each with the newest value, and the last value of a burst always sent.
import type { RealtimeChannel } from '../bridge';

export const VOLUME_SEND_INTERVAL_MS = 75;

export interface VolumeSenderHooks {
  isActive: (channel: RealtimeChannel) => boolean;
  send: (channel: RealtimeChannel, volumeDb: number) => void;
}

export interface VolumeSender {
  /** Records the newest volume and schedules a send when the channel runs and none is due. */
  change: (channel: RealtimeChannel, volumeDb: number) => void;
  /** Cancels every scheduled send. */
  dispose: () => void;
}

export function createVolumeSender(hooks: VolumeSenderHooks): VolumeSender {
  const latest: Partial<Record<RealtimeChannel, number>> = {};
  const timers: Partial<Record<RealtimeChannel, ReturnType<typeof setTimeout>>> = {};
  return {
    change(channel, volumeDb) {
      latest[channel] = volumeDb;
      if (!hooks.isActive(channel) || timers[channel] !== undefined) return;
      timers[channel] = setTimeout(() => {
        delete timers[channel];
        const volume = latest[channel];
        if (volume !== undefined && hooks.isActive(channel)) hooks.send(channel, volume);
      }, VOLUME_SEND_INTERVAL_MS);
    },
    dispose() {
      for (const timer of Object.values(timers)) clearTimeout(timer);
      for (const channel of Object.keys(timers) as RealtimeChannel[]) delete timers[channel];
    },
  };
}

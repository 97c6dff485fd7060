// The workspace's controller: routing settings, device lists, key state and live session state,
// and the actions that start, stop and change both channels through the native commands.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from 'react';

import {
  invokeCommand,
  listenEvent,
  type AudioDeviceList,
  type RealtimeChannel,
  type RealtimeStartRequest,
  type Unlisten,
} from '../bridge';
import { initialLiveSessionState, isChannelActive, liveSessionReducer } from './liveSession';
import { resolveDeviceId, sourceList } from './startValidation';
import { createVolumeSender } from './volumeSender';
import {
  loadWorkspaceSettings,
  repairVolume,
  saveWorkspaceSettings,
  type ChannelSettings,
  type WorkspaceSettings,
} from './workspaceSettings';

export type WorkspaceTab = 'live' | 'settings';

const CHANNELS: readonly RealtimeChannel[] = ['microphone', 'system'];
const EMPTY_DEVICES: AudioDeviceList = { inputs: [], outputs: [], systemSources: [] };
const NO_PLAYBACK_PENDING: Record<RealtimeChannel, boolean> = { microphone: false, system: false };

export function startRequest(
  channel: RealtimeChannel,
  settings: ChannelSettings,
  devices: AudioDeviceList,
): RealtimeStartRequest {
  const translating = settings.mode === 'translate';
  return {
    channel,
    mode: settings.mode,
    playbackEnabled: translating && settings.playbackEnabled,
    playbackVolumeDb: settings.playbackVolumeDb,
    inputDeviceId: resolveDeviceId(sourceList(devices, channel), settings.inputDeviceId),
    outputDeviceId: translating ? resolveDeviceId(devices.outputs, settings.outputDeviceId) : null,
    targetLanguage: translating ? settings.targetLanguage : null,
  };
}

export function useTranslateWorkspace(describe: (error: unknown) => string) {
  const [tab, setTab] = useState<WorkspaceTab>('live');
  const [settings, setSettings] = useState<WorkspaceSettings>(loadWorkspaceSettings);
  const [devices, setDevices] = useState<AudioDeviceList>(EMPTY_DEVICES);
  const [devicesLoading, setDevicesLoading] = useState(true);
  const [devicesError, setDevicesError] = useState<string | null>(null);
  const [keyConfigured, setKeyConfigured] = useState(false);
  const [keyLoading, setKeyLoading] = useState(true);
  const [actionPending, setActionPending] = useState(false);
  const [playbackPending, setPlaybackPending] = useState(NO_PLAYBACK_PENDING);
  const [error, setError] = useState<string | null>(null);
  const [live, dispatch] = useReducer(liveSessionReducer, initialLiveSessionState);

  const sessionRunning = CHANNELS.some((channel) => isChannelActive(live.channels[channel]));

  // What the stable handlers read; refreshed at every render.
  const current = useRef({ settings, devices, live, sessionRunning, actionPending, playbackPending, describe });
  current.current = { settings, devices, live, sessionRunning, actionPending, playbackPending, describe };
  const active = useRef<Record<RealtimeChannel, boolean>>({ microphone: false, system: false });
  active.current = {
    microphone: isChannelActive(live.channels.microphone),
    system: isChannelActive(live.channels.system),
  };

  const volumeSender = useMemo(
    () =>
      createVolumeSender({
        isActive: (channel) => active.current[channel],
        send: (channel, volumeDb) => {
          invokeCommand('realtime_set_playback_volume', { channel, volumeDb }).catch((failure: unknown) =>
            setError(current.current.describe(failure)),
          );
        },
      }),
    [],
  );

  useEffect(() => {
    saveWorkspaceSettings(settings);
  }, [settings]);

  const refreshDevices = useCallback(async () => {
    setDevicesLoading(true);
    setDevicesError(null);
    try {
      setDevices(await invokeCommand('audio_list_devices'));
    } catch (failure) {
      setDevicesError(current.current.describe(failure));
    } finally {
      setDevicesLoading(false);
    }
  }, []);

  useEffect(() => {
    let disposed = false;
    let unlisten: Unlisten | null = null;
    void refreshDevices();
    setKeyLoading(true);
    invokeCommand('openai_key_status')
      .then((status) => !disposed && setKeyConfigured(status.configured))
      .catch((failure: unknown) => !disposed && setError(current.current.describe(failure)))
      .finally(() => !disposed && setKeyLoading(false));
    listenEvent('realtime:event', (event) => {
      if (!disposed) dispatch({ type: 'event', event: event.payload });
    }).then(
      (stop) => (disposed ? void stop() : (unlisten = stop)),
      () => undefined,
    );
    return () => {
      disposed = true;
      void unlisten?.();
      volumeSender.dispose();
      invokeCommand('realtime_stop_all').catch(() => undefined);
    };
  }, [refreshDevices, volumeSender]);

  const changeChannel = useCallback((channel: RealtimeChannel, patch: Partial<ChannelSettings>) => {
    if (current.current.sessionRunning || current.current.actionPending) return;
    setSettings((previous) => ({ ...previous, [channel]: { ...previous[channel], ...patch } }));
    setError(null);
  }, []);

  const start = useCallback(async () => {
    const { settings: chosen, devices: lists } = current.current;
    const channels = CHANNELS.filter((channel) => chosen[channel].enabled);
    setActionPending(true);
    setError(null);
    for (const channel of channels) dispatch({ type: 'starting', channel });
    try {
      await Promise.all(
        channels.map((channel) =>
          invokeCommand('realtime_start', { request: startRequest(channel, chosen[channel], lists) }),
        ),
      );
    } catch (failure) {
      await invokeCommand('realtime_stop_all').catch(() => undefined);
      const message = current.current.describe(failure);
      setError(message);
      for (const channel of channels) dispatch({ type: 'event', event: { channel, kind: 'error', message } });
    } finally {
      setActionPending(false);
    }
  }, []);

  const stop = useCallback(async () => {
    const channels = CHANNELS.filter((channel) => active.current[channel]);
    setActionPending(true);
    setError(null);
    for (const channel of channels) dispatch({ type: 'stopping', channel });
    try {
      await invokeCommand('realtime_stop_all');
      for (const channel of channels) dispatch({ type: 'event', event: { channel, kind: 'status', status: 'idle' } });
    } catch (failure) {
      setError(current.current.describe(failure));
    } finally {
      setActionPending(false);
    }
  }, []);

  const togglePlayback = useCallback(async (channel: RealtimeChannel, enabled: boolean) => {
    if (current.current.actionPending || current.current.playbackPending[channel]) return;
    const apply = () =>
      setSettings((previous) => ({ ...previous, [channel]: { ...previous[channel], playbackEnabled: enabled } }));
    setError(null);
    if (!active.current[channel]) {
      apply();
      return;
    }
    setPlaybackPending((previous) => ({ ...previous, [channel]: true }));
    // Marked at once, so that a second press before the next render is refused too.
    current.current.playbackPending = { ...current.current.playbackPending, [channel]: true };
    try {
      await invokeCommand('realtime_set_playback_enabled', { channel, enabled });
      apply();
    } catch (failure) {
      setError(current.current.describe(failure));
    } finally {
      setPlaybackPending((previous) => ({ ...previous, [channel]: false }));
    }
  }, []);

  const changeVolume = useCallback(
    (channel: RealtimeChannel, value: number) => {
      const volumeDb = repairVolume(value);
      setSettings((previous) => ({ ...previous, [channel]: { ...previous[channel], playbackVolumeDb: volumeDb } }));
      setError(null);
      volumeSender.change(channel, volumeDb);
    },
    [volumeSender],
  );

  const saveKey = useCallback(async (apiKey: string) => {
    const status = await invokeCommand('openai_key_save', { apiKey });
    setKeyConfigured(status.configured);
    setError(null);
  }, []);

  const removeKey = useCallback(async () => {
    if (current.current.sessionRunning) await invokeCommand('realtime_stop_all');
    const status = await invokeCommand('openai_key_delete');
    setKeyConfigured(status.configured);
    setError(null);
  }, []);

  const clearTranscript = useCallback(() => dispatch({ type: 'clear-transcript' }), []);

  /** Stops both channels, then signs out whatever the stop's outcome. */
  const signOutAfterStop = useCallback(async (signOut: () => void) => {
    await invokeCommand('realtime_stop_all').catch(() => undefined);
    signOut();
  }, []);

  return {
    tab,
    setTab,
    settings,
    devices,
    devicesLoading,
    devicesError,
    keyConfigured,
    keyLoading,
    actionPending,
    playbackPending,
    error,
    live,
    sessionRunning,
    refreshDevices,
    changeChannel,
    start,
    stop,
    togglePlayback,
    changeVolume,
    saveKey,
    removeKey,
    clearTranscript,
    signOutAfterStop,
  };
}

import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import type { AudioDeviceList, RealtimeStartRequest } from '../bridge';
import { commandCalls, installBridge, type FakeBridge } from '../testing/fakeBridge';
import { useTranslateWorkspace } from './useTranslateWorkspace';
import { VOLUME_SEND_INTERVAL_MS } from './volumeSender';
import { WORKSPACE_SETTINGS_KEY } from './workspaceSettings';

const DEVICES: AudioDeviceList = {
  inputs: [
    {
      id: 'usb',
      name: 'USB',
      isDefault: false,
      channels: 1,
      sampleRate: 48000,
      monitoredOutputId: null,
      excludesCurrentProcessAudio: false,
    },
    {
      id: 'mic',
      name: 'Mic',
      isDefault: true,
      channels: 1,
      sampleRate: 48000,
      monitoredOutputId: null,
      excludesCurrentProcessAudio: false,
    },
  ],
  outputs: [],
  systemSources: [
    {
      id: 'windows-process-loopback',
      name: 'All system audio',
      isDefault: true,
      channels: 2,
      sampleRate: 48000,
      monitoredOutputId: null,
      excludesCurrentProcessAudio: true,
    },
  ],
};

type Answer = (args: unknown) => Promise<unknown>;

function setUp(overrides: Record<string, Answer> = {}): FakeBridge {
  const answers: Record<string, Answer> = {
    audio_list_devices: async () => DEVICES,
    openai_key_status: async () => ({ configured: true }),
    realtime_start: async () => null,
    realtime_stop_all: async () => null,
    realtime_set_playback_enabled: async () => null,
    realtime_set_playback_volume: async () => null,
    ...overrides,
  };
  return installBridge(async (command, args) => {
    if (command.startsWith('plugin:event|')) return undefined;
    const answer = answers[command];
    if (!answer) throw `unexpected command ${command}`;
    return answer(args);
  });
}

const describeFailure = (error: unknown) => `failed: ${String(error)}`;

async function mounted(bridge: FakeBridge) {
  const view = renderHook(() => useTranslateWorkspace(describeFailure));
  await waitFor(() => expect(view.result.current.devicesLoading || view.result.current.keyLoading).toBe(false));
  await waitFor(() => expect(bridge.calls.some((call) => call.command === 'plugin:event|listen')).toBe(true));
  return view;
}

function emitStatus(bridge: FakeBridge, channel: string, status: string) {
  act(() => bridge.emit('realtime:event', { channel, kind: 'status', status }));
}

afterEach(() => {
  localStorage.clear();
  vi.useRealTimers();
});

describe('TranslateWorkspace controller', () => {
  it('starts with the default input and, transcribing, sends no output or language', async () => {
    localStorage.setItem(
      WORKSPACE_SETTINGS_KEY,
      JSON.stringify({ microphone: { mode: 'transcribe' }, system: { enabled: true, playbackEnabled: false } }),
    );
    const bridge = setUp();
    const { result } = await mounted(bridge);
    await act(() => result.current.start());
    const requests = commandCalls(bridge)
      .filter((call) => call.command === 'realtime_start')
      .map((call) => (call.args as { request: RealtimeStartRequest }).request);
    expect(requests).toEqual([
      {
        channel: 'microphone',
        mode: 'transcribe',
        playbackEnabled: false,
        playbackVolumeDb: 0,
        inputDeviceId: 'mic',
        outputDeviceId: null,
        targetLanguage: null,
      },
      {
        channel: 'system',
        mode: 'translate',
        playbackEnabled: false,
        playbackVolumeDb: 0,
        inputDeviceId: 'windows-process-loopback',
        outputDeviceId: null,
        targetLanguage: 'ru',
      },
    ]);
    expect(result.current.live.channels.microphone.status).toBe('starting');
    expect(result.current.actionPending).toBe(false);
  });

  it('stops everything when one of two starts fails and marks both channels failed', async () => {
    localStorage.setItem(
      WORKSPACE_SETTINGS_KEY,
      JSON.stringify({ microphone: { mode: 'transcribe' }, system: { enabled: true, mode: 'transcribe' } }),
    );
    const bridge = setUp({
      realtime_start: async (args) => {
        if ((args as { request: RealtimeStartRequest }).request.channel === 'system') throw 'no loopback';
        return null;
      },
    });
    const { result } = await mounted(bridge);
    await act(() => result.current.start());
    expect(commandCalls(bridge).map((call) => call.command)).toContain('realtime_stop_all');
    expect(result.current.error).toBe('failed: no loopback');
    expect(result.current.live.channels.microphone).toMatchObject({ status: 'error', error: 'failed: no loopback' });
    expect(result.current.live.channels.system).toMatchObject({ status: 'error', error: 'failed: no loopback' });
  });

  it('stops the active channels and shows them idle', async () => {
    const bridge = setUp();
    const { result } = await mounted(bridge);
    emitStatus(bridge, 'microphone', 'listening');
    expect(result.current.sessionRunning).toBe(true);
    await act(() => result.current.stop());
    expect(result.current.live.channels.microphone.status).toBe('idle');
    expect(result.current.sessionRunning).toBe(false);
  });

  it('refuses channel changes while a session runs', async () => {
    const bridge = setUp();
    const { result } = await mounted(bridge);
    act(() => result.current.changeChannel('system', { enabled: true }));
    expect(result.current.settings.system.enabled).toBe(true);
    emitStatus(bridge, 'microphone', 'listening');
    act(() => result.current.changeChannel('system', { enabled: false }));
    expect(result.current.settings.system.enabled).toBe(true);
    expect(JSON.parse(localStorage.getItem(WORKSPACE_SETTINGS_KEY)!).system.enabled).toBe(true);
  });

  it('changes playback of an idle channel locally and of a running one through the session', async () => {
    let fail = true;
    const bridge = setUp({
      realtime_set_playback_enabled: async () => {
        if (fail) throw 'loop';
        return null;
      },
    });
    const { result } = await mounted(bridge);
    await act(() => result.current.togglePlayback('microphone', false));
    expect(result.current.settings.microphone.playbackEnabled).toBe(false);
    expect(commandCalls(bridge).some((call) => call.command === 'realtime_set_playback_enabled')).toBe(false);

    emitStatus(bridge, 'microphone', 'listening');
    await act(() => result.current.togglePlayback('microphone', true));
    expect(result.current.settings.microphone.playbackEnabled).toBe(false);
    expect(result.current.error).toBe('failed: loop');
    fail = false;
    await act(() => result.current.togglePlayback('microphone', true));
    expect(result.current.settings.microphone.playbackEnabled).toBe(true);
    expect(result.current.error).toBeNull();
  });

  it('sends one volume command for a drag on a running channel and none for an idle one', async () => {
    const bridge = setUp();
    const { result } = await mounted(bridge);
    vi.useFakeTimers();
    act(() => result.current.changeVolume('system', -3));
    emitStatus(bridge, 'microphone', 'listening');
    act(() => {
      for (let volume = 0; volume >= -10; volume -= 1) result.current.changeVolume('microphone', volume);
    });
    await act(async () => vi.advanceTimersByTime(VOLUME_SEND_INTERVAL_MS));
    const sends = commandCalls(bridge).filter((call) => call.command === 'realtime_set_playback_volume');
    expect(sends.map((call) => call.args)).toEqual([{ channel: 'microphone', volumeDb: -10 }]);
    expect(result.current.settings.system.playbackVolumeDb).toBe(-3);
  });

  it('keeps the old device lists when listing fails, and stops all channels when it goes away', async () => {
    let listing: Answer = async () => DEVICES;
    const bridge = setUp({ audio_list_devices: (args) => listing(args) });
    const view = await mounted(bridge);
    await waitFor(() => expect(view.result.current.devices).toEqual(DEVICES));
    listing = async () => {
      throw 'Could not enumerate audio inputs: gone';
    };
    await act(() => view.result.current.refreshDevices());
    expect(view.result.current.devices).toEqual(DEVICES);
    expect(view.result.current.devicesError).toBe('failed: Could not enumerate audio inputs: gone');
    view.unmount();
    expect(commandCalls(bridge).at(-1)?.command).toBe('realtime_stop_all');
  });

  it('signs out after stopping, even when the stop fails', async () => {
    const bridge = setUp({ realtime_stop_all: async () => Promise.reject('busy') });
    const { result } = await mounted(bridge);
    const signOut = vi.fn();
    await act(() => result.current.signOutAfterStop(signOut));
    expect(signOut).toHaveBeenCalledOnce();
    expect(commandCalls(bridge).at(-1)?.command).toBe('realtime_stop_all');
  });
});

// The routing choices of both channels: their defaults, the repair of whatever local storage
// holds, and loading and saving them under the versioned key.
import type { RealtimeChannel, RealtimeMode } from '../bridge';

export const WORKSPACE_SETTINGS_KEY = 'velmora-parlune:workspace-settings:v3';
export const VOLUME_MIN_DB = -24;
export const VOLUME_MAX_DB = 12;
const DEVICE_ID_MAX_LENGTH = 2048;
const TARGET_LANGUAGE_PATTERN = /^[a-z]{2,3}(?:-[A-Z]{2})?$/;

export interface ChannelSettings {
  enabled: boolean;
  mode: RealtimeMode;
  playbackEnabled: boolean;
  playbackVolumeDb: number;
  inputDeviceId: string | null;
  outputDeviceId: string | null;
  targetLanguage: string;
}

export type WorkspaceSettings = Record<RealtimeChannel, ChannelSettings>;

const CHANNEL_DEFAULTS: Readonly<WorkspaceSettings> = {
  microphone: {
    enabled: true,
    mode: 'translate',
    playbackEnabled: true,
    playbackVolumeDb: 0,
    inputDeviceId: null,
    outputDeviceId: null,
    targetLanguage: 'en',
  },
  system: {
    enabled: false,
    mode: 'translate',
    playbackEnabled: true,
    playbackVolumeDb: 0,
    inputDeviceId: null,
    outputDeviceId: null,
    targetLanguage: 'ru',
  },
};

export function defaultWorkspaceSettings(): WorkspaceSettings {
  return { microphone: { ...CHANNEL_DEFAULTS.microphone }, system: { ...CHANNEL_DEFAULTS.system } };
}

/** The playback volume as a whole number of dB in range; halves round towards +infinity. */
export function repairVolume(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 0;
  const rounded = Math.round(Math.min(VOLUME_MAX_DB, Math.max(VOLUME_MIN_DB, value)));
  return rounded === 0 ? 0 : rounded;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function repairDeviceId(value: unknown): string | null {
  return typeof value === 'string' && value.length >= 1 && value.length <= DEVICE_ID_MAX_LENGTH ? value : null;
}

function repairChannel(value: unknown, defaults: ChannelSettings): ChannelSettings {
  if (!isPlainObject(value)) return { ...defaults };
  return {
    enabled: typeof value.enabled === 'boolean' ? value.enabled : defaults.enabled,
    mode: value.mode === 'transcribe' || value.mode === 'translate' ? value.mode : defaults.mode,
    playbackEnabled: typeof value.playbackEnabled === 'boolean' ? value.playbackEnabled : defaults.playbackEnabled,
    playbackVolumeDb: repairVolume(value.playbackVolumeDb),
    inputDeviceId: repairDeviceId(value.inputDeviceId),
    outputDeviceId: repairDeviceId(value.outputDeviceId),
    targetLanguage:
      typeof value.targetLanguage === 'string' && TARGET_LANGUAGE_PATTERN.test(value.targetLanguage)
        ? value.targetLanguage
        : defaults.targetLanguage,
  };
}

export function normalizeWorkspaceSettings(value: unknown): WorkspaceSettings {
  if (!isPlainObject(value)) return defaultWorkspaceSettings();
  return {
    microphone: repairChannel(value.microphone, CHANNEL_DEFAULTS.microphone),
    system: repairChannel(value.system, CHANNEL_DEFAULTS.system),
  };
}

function storage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

export function loadWorkspaceSettings(): WorkspaceSettings {
  try {
    const text = storage()?.getItem(WORKSPACE_SETTINGS_KEY);
    if (!text) return defaultWorkspaceSettings();
    return normalizeWorkspaceSettings(JSON.parse(text));
  } catch {
    return defaultWorkspaceSettings();
  }
}

/** Stores the repaired record; a storage that cannot be reached or written is ignored. */
export function saveWorkspaceSettings(settings: WorkspaceSettings): boolean {
  const target = storage();
  if (!target) return false;
  try {
    target.setItem(WORKSPACE_SETTINGS_KEY, JSON.stringify(normalizeWorkspaceSettings(settings)));
    return true;
  } catch {
    return false;
  }
}

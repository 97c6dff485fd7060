// The check made before a live session starts: the key, the enabled channels, their devices and
// languages, and the loop of translated speech played into captured system audio.
import type { AudioDevice, AudioDeviceList, RealtimeChannel } from '../bridge';
import { formatMessage } from '../i18n';
import type { WorkspaceSettings } from './workspaceSettings';

export type StartValidationCode =
  | 'api_key_required'
  | 'channel_required'
  | 'microphone_unavailable'
  | 'system_unavailable'
  | 'source_unavailable'
  | 'output_unavailable'
  | 'selected_output_unavailable'
  | 'language_required'
  | 'feedback';

export interface FeedbackConflict {
  outputChannel: RealtimeChannel;
  source: AudioDevice;
  output: AudioDevice;
}

export interface StartValidation {
  valid: boolean;
  code: StartValidationCode | null;
  channel: RealtimeChannel | null;
  feedbackRisk: boolean;
  feedbackConflict: FeedbackConflict | null;
}

/** The `app.validation` texts this check reads. */
export interface ValidationTexts {
  apiKeyRequired: string;
  channelRequired: string;
  microphoneUnavailable: string;
  systemUnavailable: string;
  sourceUnavailable: string;
  outputUnavailable: string;
  selectedOutputUnavailable: string;
  languageRequired: string;
  feedbackMicrophone: string;
  feedbackSystem: string;
  feedback: string;
  realtimeFailed: string;
}

const CHANNELS: readonly RealtimeChannel[] = ['microphone', 'system'];
const PROCESS_LOOPBACK_ID = 'windows-process-loopback';

/** The chosen device when listed (none when it vanished); without a choice the default or first. */
export function resolveDevice(list: readonly AudioDevice[], chosenId: string | null): AudioDevice | null {
  if (chosenId) return list.find((device) => device.id === chosenId) ?? null;
  return list.find((device) => device.isDefault) ?? list[0] ?? null;
}

export function resolveDeviceId(list: readonly AudioDevice[], chosenId: string | null): string | null {
  return resolveDevice(list, chosenId)?.id ?? null;
}

export function sourceList(devices: AudioDeviceList, channel: RealtimeChannel): AudioDevice[] {
  return channel === 'microphone' ? devices.inputs : devices.systemSources;
}

export function findFeedbackConflict(settings: WorkspaceSettings, devices: AudioDeviceList): FeedbackConflict | null {
  if (!settings.system.enabled) return null;
  const source = resolveDevice(devices.systemSources, settings.system.inputDeviceId);
  if (!source || source.excludesCurrentProcessAudio || source.id === PROCESS_LOOPBACK_ID) return null;
  const capturedOutputId = source.monitoredOutputId ?? source.id;
  for (const channel of ['system', 'microphone'] as const) {
    const channelSettings = settings[channel];
    if (!channelSettings.enabled || channelSettings.mode !== 'translate' || !channelSettings.playbackEnabled) {
      continue;
    }
    const output = resolveDevice(devices.outputs, channelSettings.outputDeviceId);
    if (output && output.id === capturedOutputId) return { outputChannel: channel, source, output };
  }
  return null;
}

function failure(code: StartValidationCode, channel: RealtimeChannel | null): StartValidation {
  return { valid: false, code, channel, feedbackRisk: false, feedbackConflict: null };
}

function channelProblem(
  settings: WorkspaceSettings,
  devices: AudioDeviceList,
  channel: RealtimeChannel,
): StartValidationCode | null {
  const channelSettings = settings[channel];
  const sources = sourceList(devices, channel);
  if (sources.length === 0) return channel === 'microphone' ? 'microphone_unavailable' : 'system_unavailable';
  if (channelSettings.inputDeviceId && !sources.some((device) => device.id === channelSettings.inputDeviceId)) {
    return 'source_unavailable';
  }
  const translating = channelSettings.mode === 'translate';
  if (translating && channelSettings.playbackEnabled) {
    if (devices.outputs.length === 0) return 'output_unavailable';
    const chosen = channelSettings.outputDeviceId;
    if (chosen && !devices.outputs.some((device) => device.id === chosen)) return 'selected_output_unavailable';
  }
  if (translating && channelSettings.targetLanguage.trim() === '') return 'language_required';
  return null;
}

export function validateStart(
  settings: WorkspaceSettings,
  devices: AudioDeviceList,
  keyConfigured: boolean,
): StartValidation {
  const enabled = CHANNELS.filter((channel) => settings[channel].enabled);
  if (!keyConfigured) return failure('api_key_required', null);
  if (enabled.length === 0) return failure('channel_required', null);
  for (const channel of enabled) {
    const problem = channelProblem(settings, devices, channel);
    if (problem) return failure(problem, channel);
  }
  const conflict = findFeedbackConflict(settings, devices);
  if (conflict) {
    return { valid: false, code: 'feedback', channel: 'system', feedbackRisk: true, feedbackConflict: conflict };
  }
  return { valid: true, code: null, channel: null, feedbackRisk: false, feedbackConflict: null };
}

export function feedbackMessage(conflict: FeedbackConflict, texts: ValidationTexts): string {
  const route = conflict.outputChannel === 'microphone' ? texts.feedbackMicrophone : texts.feedbackSystem;
  return formatMessage(texts.feedback, { route, output: conflict.output.name });
}

const MESSAGE_KEYS: Record<Exclude<StartValidationCode, 'feedback'>, keyof ValidationTexts> = {
  api_key_required: 'apiKeyRequired',
  channel_required: 'channelRequired',
  microphone_unavailable: 'microphoneUnavailable',
  system_unavailable: 'systemUnavailable',
  source_unavailable: 'sourceUnavailable',
  output_unavailable: 'outputUnavailable',
  selected_output_unavailable: 'selectedOutputUnavailable',
  language_required: 'languageRequired',
};

export function startValidationMessage(result: StartValidation, texts: ValidationTexts): string | null {
  if (result.code === null) return null;
  if (result.code === 'feedback') {
    return result.feedbackConflict ? feedbackMessage(result.feedbackConflict, texts) : texts.realtimeFailed;
  }
  return texts[MESSAGE_KEYS[result.code]];
}

import { describe, expect, it } from 'vitest';
import type { AudioDevice, AudioDeviceList } from '../bridge';
import { appTextsEn } from '../i18n/appEn';
import { findFeedbackConflict, resolveDevice, startValidationMessage, validateStart } from './startValidation';
import { defaultWorkspaceSettings, type ChannelSettings, type WorkspaceSettings } from './workspaceSettings';

function device(id: string, extra: Partial<AudioDevice> = {}): AudioDevice {
  return {
    id,
    name: id.toUpperCase(),
    isDefault: false,
    channels: 2,
    sampleRate: 48000,
    monitoredOutputId: null,
    excludesCurrentProcessAudio: false,
    ...extra,
  };
}

const LOOPBACK = device('windows-process-loopback', {
  name: 'All system audio',
  isDefault: true,
  excludesCurrentProcessAudio: true,
});
const DEVICES: AudioDeviceList = {
  inputs: [device('mic', { isDefault: true }), device('usb')],
  outputs: [device('speakers', { isDefault: true }), device('headset')],
  systemSources: [LOOPBACK],
};

function settings(microphone: Partial<ChannelSettings> = {}, system: Partial<ChannelSettings> = {}): WorkspaceSettings {
  const defaults = defaultWorkspaceSettings();
  return { microphone: { ...defaults.microphone, ...microphone }, system: { ...defaults.system, ...system } };
}

describe('resolveDevice', () => {
  it('takes the chosen id only when listed, else the default or the first device', () => {
    expect(resolveDevice(DEVICES.inputs, 'usb')?.id).toBe('usb');
    expect(resolveDevice(DEVICES.inputs, 'gone')).toBeNull();
    expect(resolveDevice(DEVICES.inputs, null)?.id).toBe('mic');
    expect(resolveDevice([device('a'), device('b')], null)?.id).toBe('a');
    expect(resolveDevice([], null)).toBeNull();
  });
});

describe('validateStart', () => {
  const cases: Array<[string, WorkspaceSettings, AudioDeviceList, boolean, string | null, string | null]> = [
    ['key first, even with no channel', settings({ enabled: false }), DEVICES, false, 'api_key_required', null],
    ['no channel enabled', settings({ enabled: false }), DEVICES, true, 'channel_required', null],
    [
      'channels in order: the empty microphone list before the vanished system source',
      settings({}, { enabled: true, inputDeviceId: 'gone' }),
      { ...DEVICES, inputs: [] },
      true,
      'microphone_unavailable',
      'microphone',
    ],
    [
      'no system source',
      settings({ enabled: false }, { enabled: true }),
      { ...DEVICES, systemSources: [] },
      true,
      'system_unavailable',
      'system',
    ],
    ['vanished input', settings({ inputDeviceId: 'gone' }), DEVICES, true, 'source_unavailable', 'microphone'],
    ['no outputs for playback', settings(), { ...DEVICES, outputs: [] }, true, 'output_unavailable', 'microphone'],
    [
      'vanished output',
      settings({ outputDeviceId: 'gone' }),
      DEVICES,
      true,
      'selected_output_unavailable',
      'microphone',
    ],
    ['blank language', settings({ targetLanguage: '  ' }), DEVICES, true, 'language_required', 'microphone'],
    [
      'playback off needs no output',
      settings({ playbackEnabled: false }),
      { ...DEVICES, outputs: [] },
      true,
      null,
      null,
    ],
    [
      'transcribe ignores outputs and language',
      settings({ mode: 'transcribe', outputDeviceId: 'gone', targetLanguage: '' }),
      { ...DEVICES, outputs: [] },
      true,
      null,
      null,
    ],
  ];
  it.each(cases)('%s', (_, value, devices, key, code, channel) => {
    const result = validateStart(value, devices, key);
    expect(result).toEqual({ valid: code === null, code, channel, feedbackRisk: false, feedbackConflict: null });
  });

  it('reports a loop of translated speech into a captured output', () => {
    const monitor = device('monitor', { monitoredOutputId: 'headset', isDefault: true });
    const devices = { ...DEVICES, systemSources: [monitor] };
    const value = settings({ outputDeviceId: 'headset' }, { enabled: true, playbackEnabled: false });
    const result = validateStart(value, devices, true);
    expect(result).toMatchObject({ valid: false, code: 'feedback', channel: 'system', feedbackRisk: true });
    expect(result.feedbackConflict).toEqual({
      outputChannel: 'microphone',
      source: monitor,
      output: devices.outputs[1],
    });
    expect(startValidationMessage(result, appTextsEn.validation)).toBe(
      'Your microphone translation plays into “HEADSET”, which is also being captured as system audio. Choose a different translated-audio output to prevent a feedback loop.',
    );
  });
});

describe('findFeedbackConflict', () => {
  it('names the system channel first when both play into the captured output', () => {
    const source = device('speakers');
    const devices = { ...DEVICES, systemSources: [source] };
    const conflict = findFeedbackConflict(settings({}, { enabled: true }), devices);
    expect(conflict?.outputChannel).toBe('system');
    expect(
      startValidationMessage(validateStart(settings({}, { enabled: true }), devices, true), appTextsEn.validation),
    ).toMatch(/^System translation plays into “SPEAKERS”/);
  });

  it('never sees a loop through the source that leaves out our own output', () => {
    expect(findFeedbackConflict(settings({}, { enabled: true }), DEVICES)).toBeNull();
    const named = device('windows-process-loopback', { excludesCurrentProcessAudio: false });
    expect(findFeedbackConflict(settings({}, { enabled: true }), { ...DEVICES, systemSources: [named] })).toBeNull();
  });

  it('sees no loop while system audio is off or the channel only transcribes', () => {
    const devices = { ...DEVICES, systemSources: [device('speakers')] };
    expect(findFeedbackConflict(settings(), devices)).toBeNull();
    expect(
      findFeedbackConflict(settings({ mode: 'transcribe' }, { enabled: true, mode: 'transcribe' }), devices),
    ).toBeNull();
  });
});

describe('startValidationMessage', () => {
  it('gives the text of each code and none for a passing check', () => {
    const texts = appTextsEn.validation;
    expect(startValidationMessage(validateStart(settings(), DEVICES, false), texts)).toBe(
      'Add your OpenAI API key in Settings before starting.',
    );
    expect(startValidationMessage(validateStart(settings(), DEVICES, true), texts)).toBeNull();
    expect(
      startValidationMessage(
        { valid: false, code: 'feedback', channel: 'system', feedbackRisk: true, feedbackConflict: null },
        texts,
      ),
    ).toBe('Realtime audio failed.');
  });
});

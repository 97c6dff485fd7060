import { afterEach, describe, expect, it } from 'vitest';
import {
  WORKSPACE_SETTINGS_KEY,
  defaultWorkspaceSettings,
  loadWorkspaceSettings,
  normalizeWorkspaceSettings,
  repairVolume,
  saveWorkspaceSettings,
} from './workspaceSettings';

afterEach(() => localStorage.clear());

describe('workspace settings', () => {
  it('starts from the defaults when nothing usable is stored', () => {
    const defaults = {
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
    expect(loadWorkspaceSettings()).toEqual(defaults);
    for (const stored of ['', '[]', 'null', 'not json', '"text"', '42']) {
      localStorage.setItem(WORKSPACE_SETTINGS_KEY, stored);
      expect(loadWorkspaceSettings(), stored).toEqual(defaults);
    }
  });

  it('repairs each field against its own channel', () => {
    const repaired = normalizeWorkspaceSettings({
      microphone: { enabled: 'yes', mode: 'shout', playbackVolumeDb: 30.4, targetLanguage: 'pt-BR', extra: 1 },
      system: [],
    });
    expect(repaired.microphone).toEqual({
      enabled: true,
      mode: 'translate',
      playbackEnabled: true,
      playbackVolumeDb: 12,
      inputDeviceId: null,
      outputDeviceId: null,
      targetLanguage: 'pt-BR',
    });
    expect(repaired.system).toEqual(defaultWorkspaceSettings().system);
  });

  it.each([
    ['pt-br', 'ru'],
    ['Portuguese', 'ru'],
    ['xyz', 'xyz'],
    ['de-AT', 'de-AT'],
    [7, 'ru'],
  ])('keeps target language %s as %s', (stored, expected) => {
    expect(normalizeWorkspaceSettings({ system: { targetLanguage: stored } }).system.targetLanguage).toBe(expected);
  });

  it.each([
    ['', null],
    ['x'.repeat(2049), null],
    ['x'.repeat(2048), 'x'.repeat(2048)],
    ['wasapi:mic', 'wasapi:mic'],
    [5, null],
  ])('keeps a device id only when it is 1 to 2048 characters', (stored, expected) => {
    const repaired = normalizeWorkspaceSettings({ microphone: { inputDeviceId: stored, outputDeviceId: stored } });
    expect(repaired.microphone.inputDeviceId).toBe(expected);
    expect(repaired.microphone.outputDeviceId).toBe(expected);
  });

  it.each([
    [-7.5, -7],
    [-2.5, -2],
    [2.5, 3],
    [-0.4, 0],
    [30.4, 12],
    [-100, -24],
    ['5', 0],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
    [undefined, 0],
  ])('repairs volume %s to %s', (value, expected) => {
    expect(Object.is(repairVolume(value), expected)).toBe(true);
  });

  it('writes the repaired record with its keys in order and reads it back', () => {
    const settings = defaultWorkspaceSettings();
    settings.system = { ...settings.system, enabled: true, playbackVolumeDb: 4.6, inputDeviceId: 'src' };
    expect(saveWorkspaceSettings(settings)).toBe(true);
    const text = localStorage.getItem(WORKSPACE_SETTINGS_KEY)!;
    expect(text.startsWith('{"microphone":{"enabled":true,"mode":"translate","playbackEnabled":true,')).toBe(true);
    expect(Object.keys(JSON.parse(text).system)).toEqual([
      'enabled',
      'mode',
      'playbackEnabled',
      'playbackVolumeDb',
      'inputDeviceId',
      'outputDeviceId',
      'targetLanguage',
    ]);
    expect(loadWorkspaceSettings().system).toMatchObject({ enabled: true, playbackVolumeDb: 5, inputDeviceId: 'src' });
  });
});

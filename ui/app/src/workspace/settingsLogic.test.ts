import { describe, expect, it } from 'vitest';

import type { AudioDevice } from '../bridge';
import { checkApiKeyInput } from './apiKeyInput';
import { deviceItems, routingSelectState } from './routingSelect';

const device = (id: string, isDefault = false): AudioDevice => ({
  id,
  name: `Name ${id}`,
  isDefault,
  channels: 2,
  sampleRate: 48000,
  monitoredOutputId: null,
  excludesCurrentProcessAudio: false,
});

describe('checkApiKeyInput', () => {
  it.each([
    ['', 'empty'],
    ['   \t ', 'empty'],
    ['sk-a b', 'whitespace'],
    ['sk-a\tb', 'whitespace'],
    ['sk-a\u00a0b', 'whitespace'],
    ['  sk-abc  ', null],
    ['x'.repeat(8192), null],
    ['x'.repeat(8193), 'too_long'],
    [` ${'x'.repeat(8192)} `, null],
  ])('%j gives %s', (input, fault) => {
    expect(checkApiKeyInput(input)).toBe(fault);
  });
});

describe('routing selects', () => {
  const list = [device('a'), device('b', true)];

  it('labels the default device and searches by name', () => {
    expect(deviceItems(list, 'Default')).toEqual([
      { value: 'a', label: 'Name a', searchText: 'Name a' },
      { value: 'b', label: 'Name b · Default', searchText: 'Name b' },
    ]);
  });

  it.each([
    ['a choice', list, 'a', { value: 'a', unavailable: false, clearable: true }],
    ['a vanished choice', list, 'gone', { value: 'gone', unavailable: true, clearable: true }],
    ['no choice shows the default', list, null, { value: 'b', unavailable: false, clearable: false }],
    [
      'no choice and no default shows the first',
      [device('x'), device('y')],
      null,
      { value: 'x', unavailable: false, clearable: false },
    ],
    ['an empty list', [], null, { value: null, unavailable: false, clearable: false }],
  ])('%s', (_, devices, chosen, expected) => {
    expect(routingSelectState(devices, chosen)).toEqual(expected);
  });
});

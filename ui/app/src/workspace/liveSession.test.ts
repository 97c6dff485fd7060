import { describe, expect, it } from 'vitest';
import type { RealtimeEvent } from '../bridge';
import { appTextsEn } from '../i18n/appEn';
import {
  hasExportText,
  initialLiveSessionState,
  isEntryPartial,
  liveSessionReducer,
  transcriptExportText,
  type LiveSessionAction,
  type LiveSessionState,
} from './liveSession';

const event = (fields: Partial<RealtimeEvent> & Pick<RealtimeEvent, 'kind'>): LiveSessionAction => ({
  type: 'event',
  event: { channel: 'microphone', ...fields },
  receivedAt: 1000,
});

function run(actions: LiveSessionAction[], state: LiveSessionState = initialLiveSessionState): LiveSessionState {
  return actions.reduce(liveSessionReducer, state);
}

const listening = run([event({ kind: 'status', status: 'listening' }), event({ kind: 'level', level: 0.4 })]);

describe('liveSessionReducer: channels', () => {
  it.each<[string, LiveSessionAction[], { status: string; level: number; error: string | null }]>([
    [
      'starting keeps the level',
      [{ type: 'starting', channel: 'microphone' }],
      { status: 'starting', level: 0.4, error: null },
    ],
    [
      'stopping drops the level',
      [{ type: 'stopping', channel: 'microphone' }],
      { status: 'stopping', level: 0, error: null },
    ],
    [
      'a status without status is idle but keeps the level',
      [event({ kind: 'status' })],
      { status: 'idle', level: 0.4, error: null },
    ],
    [
      'status idle drops the level',
      [event({ kind: 'status', status: 'idle' })],
      { status: 'idle', level: 0, error: null },
    ],
    [
      'status error without message keeps the previous error',
      [event({ kind: 'error', message: 'first' }), event({ kind: 'status', status: 'error' })],
      { status: 'error', level: 0, error: 'first' },
    ],
    ['level above one', [event({ kind: 'level', level: 1.7 })], { status: 'listening', level: 1, error: null }],
    [
      'level as text',
      [event({ kind: 'level', level: 'loud' as unknown as number })],
      { status: 'listening', level: 0, error: null },
    ],
    [
      'blank error message',
      [event({ kind: 'error', message: '   ' })],
      { status: 'error', level: 0, error: 'Realtime audio failed.' },
    ],
    [
      'error message trimmed',
      [event({ kind: 'error', message: ' lost ' })],
      { status: 'error', level: 0, error: 'lost' },
    ],
  ])('%s', (_, actions, expected) => {
    expect(run(actions, listening).channels.microphone).toEqual(expected);
    expect(run(actions, listening).channels.system).toEqual(initialLiveSessionState.channels.system);
  });

  it('returns the same state when nothing changes', () => {
    expect(liveSessionReducer(listening, event({ kind: 'level', level: 0.4 }))).toBe(listening);
    expect(liveSessionReducer(initialLiveSessionState, { type: 'clear-transcript' })).toBe(initialLiveSessionState);
    expect(liveSessionReducer(listening, event({ kind: 'input_transcript_delta', delta: 'x' }))).toBe(listening);
    expect(
      liveSessionReducer(listening, event({ kind: 'something_else' as RealtimeEvent['kind'], segmentId: 's' })),
    ).toBe(listening);
  });
});

describe('liveSessionReducer: transcript', () => {
  it('accumulates deltas and lets a completed text replace them', () => {
    const state = run([
      event({ kind: 'input_transcript_delta', segmentId: 'a', delta: 'Hel' }),
      event({ kind: 'input_transcript_delta', segmentId: 'a', delta: 'lo' }),
      event({ kind: 'output_transcript_delta', segmentId: 'a', delta: 'Pri' }),
      event({ kind: 'input_transcript_completed', segmentId: 'a', text: 'Hello.' }),
      event({ kind: 'output_transcript_completed', segmentId: 'a', delta: 'vet' }),
      event({ kind: 'input_transcript_completed', segmentId: 'b', delta: 'tail' }),
    ]);
    expect(state.transcript).toEqual([
      {
        id: 'microphone:a',
        channel: 'microphone',
        segmentId: 'a',
        inputText: 'Hello.',
        outputText: 'Privet',
        inputFinal: true,
        outputFinal: true,
        createdAt: 1000,
      },
      expect.objectContaining({ id: 'microphone:b', inputText: 'tail', inputFinal: true }),
    ]);
  });

  it('keeps the two channels apart and re-opens a row when output starts after the input is final', () => {
    let state = run([
      event({ kind: 'input_transcript_completed', segmentId: 's', text: 'hi' }),
      { type: 'event', event: { channel: 'system', kind: 'input_transcript_delta', segmentId: 's', delta: '' } },
    ]);
    expect(state.transcript.map((entry) => entry.id)).toEqual(['microphone:s', 'system:s']);
    expect(isEntryPartial(state.transcript[0]!)).toBe(false);
    state = liveSessionReducer(state, event({ kind: 'output_transcript_delta', segmentId: 's', delta: 'pr' }));
    expect(isEntryPartial(state.transcript[0]!)).toBe(true);
    state = liveSessionReducer(state, event({ kind: 'output_transcript_completed', segmentId: 's' }));
    expect(isEntryPartial(state.transcript[0]!)).toBe(false);
    expect(state.transcript[0]!.outputText).toBe('pr');
    expect(liveSessionReducer(state, { type: 'clear-transcript' }).transcript).toEqual([]);
  });
});

describe('transcriptExportText', () => {
  it('writes one block per entry with text, labelled by channel', () => {
    const state = run([
      event({ kind: 'output_transcript_completed', segmentId: '1', text: ' Hola ' }),
      event({ kind: 'input_transcript_completed', segmentId: '2', text: '   ' }),
      {
        type: 'event',
        event: { channel: 'system', kind: 'input_transcript_completed', segmentId: '3', text: ' News ' },
      },
    ]);
    expect(transcriptExportText(state.transcript, appTextsEn.transcript)).toBe(
      'You: \nTranslation: Hola\n\nSystem: News',
    );
    expect(transcriptExportText([], appTextsEn.transcript)).toBe('');
  });

  it('is known to be empty without building it: no entries, or only blank ones', () => {
    const blank = run([event({ kind: 'input_transcript_completed', segmentId: '1', text: '  ' })]).transcript;
    const spoken = run([event({ kind: 'input_transcript_delta', segmentId: '1', delta: 'Hi' })]).transcript;
    for (const entries of [[], blank, spoken]) {
      expect(hasExportText(entries)).toBe(transcriptExportText(entries, appTextsEn.transcript) !== '');
    }
    expect(hasExportText(spoken)).toBe(true);
  });
});

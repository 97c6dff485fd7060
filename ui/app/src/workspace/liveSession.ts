// The live state of both channels and the transcript, driven by "realtime:event" payloads and
// by the workspace's own start and stop actions.
import type { RealtimeChannel, RealtimeEvent, RealtimeStatus } from '../bridge';

export const REALTIME_FAILED_FALLBACK = 'Realtime audio failed.';

export interface ChannelRuntime {
  status: RealtimeStatus;
  level: number;
  error: string | null;
}

export interface TranscriptEntry {
  id: string;
  channel: RealtimeChannel;
  segmentId: string;
  inputText: string;
  outputText: string;
  inputFinal: boolean;
  outputFinal: boolean;
  createdAt: number;
}

export interface LiveSessionState {
  channels: Record<RealtimeChannel, ChannelRuntime>;
  transcript: TranscriptEntry[];
}

export type LiveSessionAction =
  | { type: 'clear-transcript' }
  | { type: 'starting' | 'stopping'; channel: RealtimeChannel }
  | { type: 'event'; event: RealtimeEvent; receivedAt?: number };

const IDLE: ChannelRuntime = { status: 'idle', level: 0, error: null };

export const initialLiveSessionState: LiveSessionState = {
  channels: { microphone: IDLE, system: IDLE },
  transcript: [],
};

export function isChannelActive(runtime: ChannelRuntime): boolean {
  return runtime.status === 'starting' || runtime.status === 'listening' || runtime.status === 'stopping';
}

function withChannel(state: LiveSessionState, channel: RealtimeChannel, next: ChannelRuntime): LiveSessionState {
  const current = state.channels[channel];
  if (current.status === next.status && current.level === next.level && current.error === next.error) return state;
  return { ...state, channels: { ...state.channels, [channel]: next } };
}

function clampLevel(level: unknown): number {
  if (typeof level !== 'number' || !Number.isFinite(level)) return 0;
  return Math.min(1, Math.max(0, level));
}

function statusRuntime(current: ChannelRuntime, event: RealtimeEvent): ChannelRuntime {
  // A status event without a status means idle, yet only an explicit "idle" drops the level.
  return {
    status: event.status ?? 'idle',
    level: event.status === 'idle' ? 0 : current.level,
    error: event.status === 'error' ? (event.message ?? current.error) : null,
  };
}

type TranscriptKind =
  'input_transcript_delta' | 'input_transcript_completed' | 'output_transcript_delta' | 'output_transcript_completed';

function isTranscriptKind(kind: string): kind is TranscriptKind {
  return (
    kind === 'input_transcript_delta' ||
    kind === 'input_transcript_completed' ||
    kind === 'output_transcript_delta' ||
    kind === 'output_transcript_completed'
  );
}

function applyTranscript(entry: TranscriptEntry, kind: TranscriptKind, event: RealtimeEvent): TranscriptEntry {
  const delta = event.delta ?? '';
  switch (kind) {
    case 'input_transcript_delta':
      return { ...entry, inputText: entry.inputText + delta };
    case 'input_transcript_completed':
      return { ...entry, inputText: event.text ?? entry.inputText + delta, inputFinal: true };
    case 'output_transcript_delta':
      return { ...entry, outputText: entry.outputText + delta };
    case 'output_transcript_completed':
      return { ...entry, outputText: event.text ?? entry.outputText + delta, outputFinal: true };
  }
}

function reduceEvent(state: LiveSessionState, event: RealtimeEvent, receivedAt: number | undefined): LiveSessionState {
  const channel = event.channel;
  const current = state.channels[channel];
  switch (event.kind) {
    case 'status':
      return withChannel(state, channel, statusRuntime(current, event));
    case 'level':
      return withChannel(state, channel, { ...current, level: clampLevel(event.level) });
    case 'error':
      return withChannel(state, channel, {
        status: 'error',
        level: 0,
        error: event.message?.trim() || REALTIME_FAILED_FALLBACK,
      });
  }
  if (!event.segmentId || !isTranscriptKind(event.kind)) return state;
  const id = `${channel}:${event.segmentId}`;
  // Events arrive for the newest utterances: the search starts at the end of a long transcript.
  let index = state.transcript.length - 1;
  while (index >= 0 && state.transcript[index]!.id !== id) index -= 1;
  if (index >= 0) {
    const transcript = state.transcript.slice();
    transcript[index] = applyTranscript(state.transcript[index]!, event.kind, event);
    return { ...state, transcript };
  }
  const created: TranscriptEntry = {
    id,
    channel,
    segmentId: event.segmentId,
    inputText: '',
    outputText: '',
    inputFinal: false,
    outputFinal: false,
    createdAt: receivedAt ?? Date.now(),
  };
  return { ...state, transcript: [...state.transcript, applyTranscript(created, event.kind, event)] };
}

export function liveSessionReducer(state: LiveSessionState, action: LiveSessionAction): LiveSessionState {
  switch (action.type) {
    case 'clear-transcript':
      return state.transcript.length === 0 ? state : { ...state, transcript: [] };
    case 'starting': {
      const current = state.channels[action.channel];
      return withChannel(state, action.channel, { ...current, status: 'starting', error: null });
    }
    case 'stopping':
      return withChannel(state, action.channel, { status: 'stopping', level: 0, error: null });
    case 'event':
      return reduceEvent(state, action.event, action.receivedAt);
  }
}

/** An entry is partial while its input is not final, or it has output that is not final. */
export function isEntryPartial(entry: TranscriptEntry): boolean {
  return !entry.inputFinal || (entry.outputText !== '' && !entry.outputFinal);
}

export interface TranscriptExportLabels {
  exportYou: string;
  exportSystem: string;
  exportTranslation: string;
}

const hasText = (entry: TranscriptEntry) => entry.inputText.trim() !== '' || entry.outputText.trim() !== '';

/** Whether the export text is not empty, without building it. */
export function hasExportText(entries: readonly TranscriptEntry[]): boolean {
  return entries.some(hasText);
}

export function transcriptExportText(entries: readonly TranscriptEntry[], labels: TranscriptExportLabels): string {
  return entries
    .filter(hasText)
    .map((entry) => {
      const speaker = entry.channel === 'microphone' ? labels.exportYou : labels.exportSystem;
      const lines = [`${speaker}: ${entry.inputText.trim()}`];
      const translation = entry.outputText.trim();
      if (translation !== '') lines.push(`${labels.exportTranslation}: ${translation}`);
      return lines.join('\n');
    })
    .join('\n\n');
}

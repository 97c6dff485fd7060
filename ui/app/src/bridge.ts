// The one typed boundary with the native side: commands by name and native events, carried by
// the bridge that the shell installs in the page before any of its scripts run.
import type { OAuthProvider } from '@velmora/auth-forms';

/** Every native command of the application, by name. */
export const COMMAND_NAMES = [
  'auth_status',
  'auth_bootstrap',
  'auth_login',
  'auth_me',
  'auth_refresh',
  'auth_logout',
  'auth_methods',
  'auth_legal_documents',
  'auth_open_legal_document',
  'auth_password_reset_request',
  'auth_password_reset_confirm',
  'auth_begin_oauth',
  'auth_cancel_oauth',
  'openai_key_status',
  'openai_key_save',
  'openai_key_delete',
  'realtime_start',
  'realtime_stop',
  'realtime_stop_all',
  'realtime_set_playback_enabled',
  'realtime_set_playback_volume',
  'audio_list_devices',
  'check_app_update',
  'install_app_update',
  'diagnostics_log_path',
  'diagnostics_log_renderer',
  'diagnostics_open_devtools',
] as const;
export type CommandName = (typeof COMMAND_NAMES)[number];

/** Any JSON value as the native side encodes it. */
export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

type NoArgs = Record<string, never>;

export type { OAuthProvider };

/** The signed-in user's profile object, with the account service's own keys. */
export type AuthProfile = { [key: string]: JsonValue };

export type AuthPhase = 'bootstrapping' | 'authenticated' | 'authorizing' | 'error' | 'signedOut';

/** The account state as the native side reports it; `message` only with phase "error". */
export interface AuthSnapshot {
  phase: AuthPhase;
  profile: AuthProfile | null;
  message?: string | null;
}

// Object types rather than interfaces where the forms package takes the value as a plain record.

/** The sign-in methods, with the account service's own keys. */
export type AuthMethods = {
  email_password_allowed: boolean;
  allowed_oauth_providers: OAuthProvider[];
  oauth_client_ids: Partial<Record<OAuthProvider, string>>;
  country_known: boolean;
  allowed_email_domains: string[];
};

/** A registration document as `auth_legal_documents` lists it. */
export interface LegalDocument {
  documentSlug: string;
  title: string;
  version: string;
  language: string;
  requiredForRegistration: boolean;
}

/** One accepted legal document, sent back with a password sign-in. */
export interface LegalAcceptance {
  documentSlug: string;
  version: string;
  language: string;
}

export interface LoginRequest {
  username: string;
  password: string;
  acceptedLegalDocuments: LegalAcceptance[];
}

export type PasswordResetConfirmRequest = {
  email: string;
  code: string;
  password: string;
};

/** A part of a rejected account command that names one input. */
export interface FieldError {
  path: Array<string | number>;
  code: string;
  message?: string;
  params?: ErrorParams;
}

export type ErrorParams = { [key: string]: null | boolean | number | string };

/** How every account command fails; all other commands fail with a plain text. */
export interface CommandError {
  status: number;
  code: string;
  message: string;
  fields?: FieldError[];
  params?: ErrorParams;
  requestId?: string;
}

/** A log record sent by the page; keys without a value are left out, never sent as null. */
export interface RendererDiagnosticEvent {
  level: 'info' | 'error';
  message: string;
  stack?: string;
  source?: string;
  line?: number;
  column?: number;
}

export interface KeyStatus {
  configured: boolean;
}

export type RealtimeChannel = 'microphone' | 'system';
export type RealtimeMode = 'transcribe' | 'translate';

export interface AudioDevice {
  id: string;
  name: string;
  isDefault: boolean;
  channels: number;
  sampleRate: number;
  monitoredOutputId: string | null;
  excludesCurrentProcessAudio: boolean;
}

export interface AudioDeviceList {
  inputs: AudioDevice[];
  outputs: AudioDevice[];
  systemSources: AudioDevice[];
}

export interface RealtimeStartRequest {
  channel: RealtimeChannel;
  mode: RealtimeMode;
  playbackEnabled: boolean;
  playbackVolumeDb: number;
  inputDeviceId: string | null;
  outputDeviceId: string | null;
  targetLanguage: string | null;
}

export type RealtimeEventKind =
  | 'status'
  | 'input_transcript_delta'
  | 'input_transcript_completed'
  | 'output_transcript_delta'
  | 'output_transcript_completed'
  | 'level'
  | 'error';
export type RealtimeStatus = 'starting' | 'listening' | 'stopping' | 'idle' | 'error';

export interface RealtimeEvent {
  channel: RealtimeChannel;
  kind: RealtimeEventKind;
  segmentId?: string;
  delta?: string;
  text?: string;
  status?: RealtimeStatus;
  level?: number;
  message?: string;
}

export interface UpdateCheckResult {
  available: boolean;
  currentVersion: string;
  version: string | null;
  notes: string | null;
}

export interface UpdateProgress {
  downloadedBytes: number;
  totalBytes: number | null;
  percent: number | null;
}

/** Arguments and results of the commands the page calls. */
export interface Commands {
  auth_methods: { args: NoArgs; result: AuthMethods };
  auth_me: { args: NoArgs; result: AuthProfile };
  auth_login: { args: { request: LoginRequest }; result: AuthProfile };
  auth_refresh: { args: NoArgs; result: AuthProfile };
  auth_logout: { args: NoArgs; result: null };
  auth_password_reset_request: { args: { email: string }; result: null };
  auth_password_reset_confirm: { args: { request: PasswordResetConfirmRequest }; result: null };
  auth_begin_oauth: { args: { provider: OAuthProvider }; result: AuthSnapshot };
  auth_cancel_oauth: { args: NoArgs; result: AuthSnapshot };
  auth_legal_documents: { args: { language: string }; result: LegalDocument[] };
  auth_open_legal_document: { args: { url: string }; result: null };
  openai_key_status: { args: NoArgs; result: KeyStatus };
  openai_key_save: { args: { apiKey: string }; result: KeyStatus };
  openai_key_delete: { args: NoArgs; result: KeyStatus };
  audio_list_devices: { args: NoArgs; result: AudioDeviceList };
  realtime_start: { args: { request: RealtimeStartRequest }; result: null };
  realtime_set_playback_enabled: {
    args: { channel: RealtimeChannel; enabled: boolean };
    result: null;
  };
  realtime_set_playback_volume: {
    args: { channel: RealtimeChannel; volumeDb: number };
    result: null;
  };
  realtime_stop_all: { args: NoArgs; result: null };
  install_app_update: { args: NoArgs; result: null };
  diagnostics_log_path: { args: NoArgs; result: string };
  diagnostics_log_renderer: { args: { event: RendererDiagnosticEvent }; result: null };
  diagnostics_open_devtools: { args: NoArgs; result: null };
}
export type TypedCommandName = keyof Commands & CommandName;

/** The account commands: they fail with a `CommandError`, every other command with a text. */
export type AuthCommandName = Extract<TypedCommandName, `auth_${string}`>;

export const EVENT_NAMES = [
  'auth:changed',
  'realtime:event',
  'update:available',
  'update:progress',
  'update:error',
] as const;
export type EventName = (typeof EVENT_NAMES)[number];

/** Payloads of the native events. */
export interface EventPayloads {
  'auth:changed': AuthSnapshot;
  'realtime:event': RealtimeEvent;
  'update:available': UpdateCheckResult;
  'update:progress': UpdateProgress;
  'update:error': string;
}

/** An event as the shell delivers it to a listener. */
export interface NativeEvent<P> {
  event: string;
  id: number;
  payload: P;
}

export type Unlisten = () => Promise<void>;

/** What the shell installs as window.__PARLUNE_BRIDGE__. */
export interface PageBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  registerCallback(callback: (value: unknown) => void): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __PARLUNE_BRIDGE__?: PageBridge;
  }
}

const LISTEN_COMMAND = 'plugin:event|listen';
const UNLISTEN_COMMAND = 'plugin:event|unlisten';

function pageBridge(): PageBridge {
  const bridge = window.__PARLUNE_BRIDGE__;
  if (!bridge) throw new Error('The native bridge is not available.');
  return bridge;
}

/** The argument list of a command: optional for the commands that take none. */
export type ArgsOf<K extends TypedCommandName> = NoArgs extends Commands[K]['args']
  ? [args?: Commands[K]['args']]
  : [args: Commands[K]['args']];

/**
 * Calls a native command. Resolves with its JSON result; rejects with the error value exactly
 * as the native side produced it.
 */
export async function invokeCommand<K extends TypedCommandName>(
  name: K,
  ...args: ArgsOf<K>
): Promise<Commands[K]['result']> {
  const [commandArgs = {}] = args;
  return (await pageBridge().invoke(name, commandArgs)) as Commands[K]['result'];
}

/**
 * Listens to a native event from any window. Resolves with the function that stops listening:
 * it removes the handler locally first, then tells the shell.
 */
export async function listenEvent<E extends EventName>(
  name: E,
  handler: (event: NativeEvent<EventPayloads[E]>) => void,
): Promise<Unlisten> {
  const bridge = pageBridge();
  const callbackId = bridge.registerCallback((value) => handler(value as NativeEvent<EventPayloads[E]>));
  let eventId: unknown;
  try {
    eventId = await bridge.invoke(LISTEN_COMMAND, {
      event: name,
      target: { kind: 'Any' },
      handler: callbackId,
    });
  } catch (error) {
    bridge.unregisterCallback(callbackId);
    throw error;
  }
  let listening = true;
  return async () => {
    if (!listening) return;
    listening = false;
    bridge.unregisterCallback(callbackId);
    await bridge.invoke(UNLISTEN_COMMAND, { event: name, eventId });
  };
}

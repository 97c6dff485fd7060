// The one typed boundary with the native side: commands by name and native events, carried by
// the bridge that the shell installs in the page before any of its scripts run.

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

/** A log record sent by the page; keys without a value are left out, never sent as null. */
export interface RendererDiagnosticEvent {
  level: 'info' | 'error';
  message: string;
  stack?: string;
  source?: string;
  line?: number;
  column?: number;
}

/** Arguments and results of the commands the page calls. */
export interface Commands {
  diagnostics_log_path: { args: Record<string, never>; result: string };
  diagnostics_log_renderer: { args: { event: RendererDiagnosticEvent }; result: null };
}
export type TypedCommandName = keyof Commands & CommandName;

export const EVENT_NAMES = [
  'auth:changed',
  'realtime:event',
  'update:available',
  'update:progress',
  'update:error',
] as const;
export type EventName = (typeof EVENT_NAMES)[number];

/** Payloads of the native events; the screens that listen narrow them. */
export interface EventPayloads {
  'auth:changed': unknown;
  'realtime:event': unknown;
  'update:available': unknown;
  'update:progress': unknown;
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

type ArgsOf<K extends TypedCommandName> =
  Record<string, never> extends Commands[K]['args']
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
  const callbackId = bridge.registerCallback((value) =>
    handler(value as NativeEvent<EventPayloads[E]>),
  );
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

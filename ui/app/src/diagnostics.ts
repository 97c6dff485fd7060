// Page records for the native log, the window listeners that report uncaught errors and
// rejections, and the developer-tools shortcut. Diagnostics never raise errors of their own.
import { invokeCommand, type RendererDiagnosticEvent } from './bridge';
import { showFatalBootstrap } from './fatalBootstrap';

export function reportRendererEvent(event: RendererDiagnosticEvent): void {
  invokeCommand('diagnostics_log_renderer', { event }).catch(() => undefined);
}

function reportError(event: ErrorEvent): void {
  const message = event.message || 'Uncaught renderer error';
  const record: RendererDiagnosticEvent = { level: 'error', message };
  if (event.error instanceof Error && event.error.stack) record.stack = event.error.stack;
  if (event.filename) record.source = event.filename;
  if (event.lineno > 0) record.line = event.lineno;
  if (event.colno > 0) record.column = event.colno;
  reportRendererEvent(record);
  showFatalBootstrap(message);
}

function reportRejection(event: PromiseRejectionEvent): void {
  const { reason } = event;
  const record: RendererDiagnosticEvent =
    reason instanceof Error ? { level: 'error', message: reason.message } : { level: 'error', message: String(reason) };
  if (reason instanceof Error && reason.stack) record.stack = reason.stack;
  reportRendererEvent(record);
  showFatalBootstrap(reason instanceof Error ? reason.message : 'Unhandled renderer rejection');
}

function isDevToolsShortcut(event: KeyboardEvent): boolean {
  if (event.key === 'F12') return true;
  if (event.key.toLowerCase() !== 'i') return false;
  return (event.ctrlKey && event.shiftKey) || (event.metaKey && event.altKey);
}

// The command's refusal is left unhandled on purpose: it reaches the rejection listener above.
function openDevToolsOnShortcut(event: KeyboardEvent): void {
  if (!isDevToolsShortcut(event)) return;
  event.preventDefault();
  void invokeCommand('diagnostics_open_devtools');
}

/** Registers the listeners for the life of the page, then logs that the page began. */
export function installRendererDiagnostics(target: Window = window): void {
  target.addEventListener('error', reportError);
  target.addEventListener('unhandledrejection', reportRejection);
  target.addEventListener('keydown', openDevToolsOnShortcut);
  reportRendererEvent({ level: 'info', message: 'Renderer bootstrap began' });
}

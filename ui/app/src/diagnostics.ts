// Page records for the native log. Diagnostics never raise errors of their own.
import { invokeCommand, type RendererDiagnosticEvent } from './bridge';

export function reportRendererEvent(event: RendererDiagnosticEvent): void {
  invokeCommand('diagnostics_log_renderer', { event }).catch(() => undefined);
}

// The first screen: the product title and where the native log is written.
import { useDiagnosticsLogPath } from './useDiagnosticsLogPath';

export function App() {
  const logPath = useDiagnosticsLogPath();
  const text =
    logPath.status === 'ready'
      ? logPath.path
      : logPath.status === 'loading'
        ? 'Loading diagnostics log path…'
        : 'Diagnostics log path is unavailable.';
  return (
    <main className="app-shell">
      <h1 className="app-title">Velmora Parlune</h1>
      <p className="app-log-path">
        Log file: <code data-testid="log-path">{text}</code>
      </p>
    </main>
  );
}

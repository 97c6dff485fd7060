// The native log file's path, fetched once when the component mounts.
import { useEffect, useState } from 'react';

import { invokeCommand } from './bridge';

export type LogPathState =
  | { status: 'loading' }
  | { status: 'ready'; path: string }
  | { status: 'unavailable' };

export function useDiagnosticsLogPath(): LogPathState {
  const [state, setState] = useState<LogPathState>({ status: 'loading' });
  useEffect(() => {
    let current = true;
    invokeCommand('diagnostics_log_path').then(
      (path) => current && setState({ status: 'ready', path }),
      () => current && setState({ status: 'unavailable' }),
    );
    return () => {
      current = false;
    };
  }, []);
  return state;
}

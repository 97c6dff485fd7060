// Listens to "auth:changed" while the component lives; `handler` changing registers anew.
// Nothing is handled after disposal, and a registration that finishes late is undone at once.
import { useEffect } from 'react';

import type { AuthSnapshot, Unlisten } from '../bridge';
import { reportRendererEvent } from '../diagnostics';
import { authCommands } from './authCommands';

function reportListenFailure(error: unknown): void {
  const reason = error instanceof Error ? error.message : String(error);
  reportRendererEvent({ level: 'error', message: `Could not listen to auth:changed: ${reason}` });
}

export function useAuthChanged(handler: (snapshot: AuthSnapshot) => void): void {
  useEffect(() => {
    let disposed = false;
    let unlisten: Unlisten | undefined;
    authCommands
      .onChanged((snapshot) => {
        if (!disposed) handler(snapshot);
      })
      .then((stop) => {
        if (disposed) stop().catch(() => undefined);
        else unlisten = stop;
      }, reportListenFailure);
    return () => {
      disposed = true;
      unlisten?.().catch(() => undefined);
    };
  }, [handler]);
}

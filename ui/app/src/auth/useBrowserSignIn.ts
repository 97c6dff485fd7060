// The browser sign-in as the card shows it: the provider whose sign-in is under way, its Cancel
// and Retry (one at a time; a click while one runs is ignored), and the card's error text.
import { useCallback, useRef, useState } from 'react';
import { isApiErrorShape } from '@velmora/auth-forms';

import type { OAuthProvider } from '../bridge';
import { authCommands } from './authCommands';

export type OAuthAction = 'cancel' | 'retry';

export interface BrowserSignIn {
  pendingProvider: OAuthProvider | null;
  action: OAuthAction | null;
  cardError: string | null;
  start(provider: OAuthProvider): Promise<void>;
  cancel(): Promise<void>;
  retry(): Promise<void>;
  setPendingProvider(provider: OAuthProvider | null): void;
  setCardError(text: string | null): void;
}

/** `describe` turns a failure into the text shown. */
export function useBrowserSignIn(describe: (error: unknown) => string): BrowserSignIn {
  const [pendingProvider, setPendingProvider] = useState<OAuthProvider | null>(null);
  const [action, setAction] = useState<OAuthAction | null>(null);
  const [cardError, setCardError] = useState<string | null>(null);
  // Read synchronously, so that a second click before the next render is refused too.
  const busy = useRef(false);
  const pending = useRef<OAuthProvider | null>(null);

  const setPending = useCallback((provider: OAuthProvider | null) => {
    pending.current = provider;
    setPendingProvider(provider);
  }, []);

  const start = useCallback(
    async (provider: OAuthProvider) => {
      setCardError(null);
      setPending(provider);
      try {
        await authCommands.beginOAuth(provider);
      } catch (error) {
        // A native attempt still under way can be cancelled or retried: keep its alert.
        if (!(isApiErrorShape(error) && error.code === 'oauth_authorization_in_progress')) {
          setPending(null);
        }
        setCardError(describe(error));
      }
    },
    [describe, setPending],
  );

  const run = useCallback(async (name: OAuthAction, steps: () => Promise<void>) => {
    busy.current = true;
    setAction(name);
    try {
      await steps();
    } finally {
      busy.current = false;
      setAction(null);
    }
  }, []);

  const cancel = useCallback(async () => {
    if (busy.current) return;
    await run('cancel', async () => {
      try {
        await authCommands.cancelOAuth();
        setPending(null);
        setCardError(null);
      } catch (error) {
        setCardError(describe(error));
      }
    });
  }, [describe, run, setPending]);

  const retry = useCallback(async () => {
    const provider = pending.current;
    if (provider === null || busy.current) return;
    await run('retry', async () => {
      setCardError(null);
      try {
        await authCommands.cancelOAuth();
        await authCommands.beginOAuth(provider);
        setPending(provider);
      } catch (error) {
        setPending(null);
        setCardError(describe(error));
      }
    });
  }, [describe, run, setPending]);

  return {
    pendingProvider,
    action,
    cardError,
    start,
    cancel,
    retry,
    setPendingProvider: setPending,
    setCardError,
  };
}

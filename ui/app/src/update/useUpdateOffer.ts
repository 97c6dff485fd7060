// The offered update's state for the update card: what the native check found, the download's
// progress, the install action with its one-at-a-time guard, and the failure text.
import { useCallback, useEffect, useRef, useState } from 'react';

import type { UpdateCheckResult, Unlisten } from '../bridge';
import { updateCommands } from './updateCommands';

export interface UpdateOffer {
  offer: UpdateCheckResult | null;
  percent: number | null;
  error: string | null;
  installing: boolean;
  install: () => Promise<void>;
}

/** `genericError` is the text shown for any failure; `describe` turns an install failure into text. */
export function useUpdateOffer(genericError: string, describe: (error: unknown) => string): UpdateOffer {
  const [offer, setOffer] = useState<UpdateCheckResult | null>(null);
  const [percent, setPercent] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [installing, setInstalling] = useState(false);
  const inFlight = useRef(false);
  const texts = useRef({ genericError, describe });
  texts.current = { genericError, describe };

  useEffect(() => {
    let disposed = false;
    const stops: Unlisten[] = [];
    const keep = (stop: Unlisten) => (disposed ? void stop() : stops.push(stop));
    const registrations = [
      updateCommands.onAvailable((next) => setOffer(next)),
      updateCommands.onProgress((progress) => setPercent(progress.percent)),
      updateCommands.onError(() => setError(texts.current.genericError)),
    ];
    for (const registration of registrations) registration.then(keep, () => undefined);
    return () => {
      disposed = true;
      for (const stop of stops) void stop();
    };
  }, []);

  const install = useCallback(async () => {
    if (inFlight.current) return;
    inFlight.current = true;
    setInstalling(true);
    setError(null);
    setPercent(0);
    try {
      await updateCommands.install();
    } catch (failure) {
      setError(texts.current.describe(failure));
      setPercent(null);
    } finally {
      inFlight.current = false;
      setInstalling(false);
    }
  }, []);

  return { offer, percent, error, installing, install };
}

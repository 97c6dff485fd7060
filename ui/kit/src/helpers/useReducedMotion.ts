// Whether the user asked for reduced motion ("prefers-reduced-motion: reduce"), following changes.
import { useSyncExternalStore } from 'react';

const QUERY = '(prefers-reduced-motion: reduce)';

const mediaQuery = () =>
  typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(QUERY) : null;

function subscribe(onChange: () => void) {
  const query = mediaQuery();
  query?.addEventListener?.('change', onChange);
  return () => query?.removeEventListener?.('change', onChange);
}

const snapshot = () => mediaQuery()?.matches ?? false;

export const useReducedMotion = () => useSyncExternalStore(subscribe, snapshot, () => false);

// Collects typed characters into a lower-cased search text, cleared a while after the last key.
import { useCallback, useEffect, useRef } from 'react';

export function useTypeAhead(resetMs: number) {
  const text = useRef('');
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return useCallback(
    (key: string) => {
      clearTimeout(timer.current);
      text.current += key.toLowerCase();
      timer.current = setTimeout(() => {
        text.current = '';
      }, resetMs);
      return text.current;
    },
    [resetMs],
  );
}

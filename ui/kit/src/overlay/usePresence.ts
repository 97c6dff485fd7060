// Keeps an overlay mounted through its opening and closing animations: "opening" then "open"
// one frame plus the duration later; "closing" then gone likewise.
import { useLayoutEffect, useRef, useState } from 'react';

export type PresenceState = 'opening' | 'open' | 'closing' | 'closed';

export function usePresence(open: boolean, duration = 220): { present: boolean; state: PresenceState } {
  const [state, setState] = useState<PresenceState>(open ? 'opening' : 'closed');
  const wasOpened = useRef(open);

  useLayoutEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let frame = 0;
    const after = (next: () => void) => {
      frame = requestAnimationFrame(() => {
        timer = setTimeout(next, duration);
      });
    };
    if (open) {
      wasOpened.current = true;
      setState('opening');
      after(() => setState('open'));
    } else if (wasOpened.current) {
      setState('closing');
      after(() => setState('closed'));
    }
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [open, duration]);

  // The first render after opening already counts as present, so nothing flickers.
  const current = open && (state === 'closed' || state === 'closing') ? 'opening' : state;
  return { present: current !== 'closed', state: current };
}

// Holds the page content behind a present layer as its backdrop (backdrop.ts) for as long as the
// layer is there, following its presence state and timing.
import { useLayoutEffect, useRef } from 'react';

import { holdBackdrop, type BackdropHold } from './backdrop';
import { useOverlay } from './OverlayContext';
import type { BackdropStyle } from './OverlayManager';
import type { PresenceState } from './usePresence';

/**
 * While `active`, blurs what `collect` finds (called once, when the layer becomes active) as
 * `style` says, animated by `state`.
 */
export function useBackdrop(active: boolean, collect: () => HTMLElement[], state: PresenceState, style: BackdropStyle) {
  const { manager } = useOverlay();
  const hold = useRef<BackdropHold | null>(null);
  const latest = useRef({ collect, state, style });
  latest.current = { collect, state, style };

  useLayoutEffect(() => {
    if (!active) return undefined;
    const { collect: find, state: now, style: looks } = latest.current;
    const held = holdBackdrop(manager, find(), looks, now);
    hold.current = held;
    return () => {
      held.release();
      if (hold.current === held) hold.current = null;
    };
  }, [active, manager]);

  const { blur, duration, ease } = style;
  useLayoutEffect(() => {
    hold.current?.update(state, { blur, duration, ease });
  }, [state, blur, duration, ease]);
}

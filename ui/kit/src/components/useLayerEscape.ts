// Escape anywhere closes a floating layer, unless the key is pressed inside a layer stacked above
// it (that one closes first) or something else already handled it.
import { useEffect, useRef, type RefObject } from 'react';

import { isInHigherLayer } from '../overlay/inert';

export function useLayerEscape(layerRef: RefObject<HTMLElement | null>, active: boolean, onEscape: () => void) {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  useEffect(() => {
    if (!active) return undefined;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      if (isInHigherLayer(event.target as Node | null, layerRef.current)) return;
      event.preventDefault();
      latest.current();
    };
    document.addEventListener('keydown', onKeyDown, true);
    return () => document.removeEventListener('keydown', onKeyDown, true);
  }, [active, layerRef]);
}

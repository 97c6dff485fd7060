// Registers a layer while the overlay is present and gives its index among the present layers
// (−1 while absent); re-renders whenever the list of layers changes.
import { useLayoutEffect, useState, useSyncExternalStore } from 'react';

import { useOverlay } from './OverlayContext';

export function useLayerIndex(present: boolean): number {
  const { manager } = useOverlay();
  const [token] = useState(() => Symbol('vui-layer'));
  useLayoutEffect(() => {
    if (!present) return undefined;
    manager.addLayer(token);
    return () => manager.removeLayer(token);
  }, [present, manager, token]);
  const index = () => manager.layers.indexOf(token);
  return useSyncExternalStore(manager.subscribeLayers, index, index);
}

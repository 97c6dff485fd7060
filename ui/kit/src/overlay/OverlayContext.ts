// The overlay provider's context and the hook every overlay component reads it with.
import { createContext, useContext } from 'react';

import type { OverlayManager } from './OverlayManager';
import type { OverlayZIndexBases } from './zIndex';

export interface OverlayContextValue {
  portalContainer: HTMLElement | null;
  portalReady: boolean;
  portalToBody: boolean;
  zIndex: OverlayZIndexBases;
  manager: OverlayManager;
  lockScroll: (doc?: Document) => () => void;
}

export const OVERLAY_PROVIDER_MISSING = 'Velmora UI overlay components must be rendered inside OverlayProvider.';

export const OverlayContext = createContext<OverlayContextValue | null>(null);

export function useOverlay(): OverlayContextValue {
  const value = useContext(OverlayContext);
  if (!value) throw new Error(OVERLAY_PROVIDER_MISSING);
  return value;
}

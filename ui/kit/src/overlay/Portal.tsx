// Renders its children into the overlay root (or an explicit container; the body for null).
import type { ReactNode } from 'react';
import { createPortal } from 'react-dom';

import { useOverlay } from './OverlayContext';

export interface PortalProps {
  children?: ReactNode;
  container?: HTMLElement | null;
}

export function Portal({ children, container }: PortalProps) {
  const overlay = useOverlay();
  if (typeof document === 'undefined') return null;
  const target = container === undefined ? overlay.portalContainer : (container ?? document.body);
  return target ? createPortal(children, target) : null;
}

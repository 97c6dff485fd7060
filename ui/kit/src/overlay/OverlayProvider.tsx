// Owns the overlay root and the OverlayManager: where portals render, the layers' z-index bases
// and the scroll lock.
import { useMemo, useState, type ReactNode } from 'react';

import { OverlayContext, type OverlayContextValue } from './OverlayContext';
import { OverlayManager } from './OverlayManager';
import { lockScroll } from './scrollLock';
import { DEFAULT_Z_INDEX, type OverlayZIndexBases } from './zIndex';

export interface OverlayProviderProps {
  /** Missing: an own overlay root; null: the document body; an element: that element. */
  container?: HTMLElement | null;
  zIndex?: Partial<OverlayZIndexBases>;
  testId?: string;
  children?: ReactNode;
}

export function OverlayProvider({ container, zIndex, testId, children }: OverlayProviderProps) {
  const [manager] = useState(() => new OverlayManager());
  const [ownRoot, setOwnRoot] = useState<HTMLElement | null>(null);
  const ownsRoot = container === undefined;
  const portalToBody = container === null;
  const portalContainer = ownsRoot
    ? ownRoot
    : portalToBody
      ? typeof document === 'undefined'
        ? null
        : document.body
      : container;
  const { dropdown, overlay, modal, toast } = zIndex ?? {};

  const value = useMemo<OverlayContextValue>(
    () => ({
      portalContainer,
      portalReady: portalContainer !== null,
      portalToBody,
      zIndex: {
        dropdown: dropdown ?? DEFAULT_Z_INDEX.dropdown,
        overlay: overlay ?? DEFAULT_Z_INDEX.overlay,
        modal: modal ?? DEFAULT_Z_INDEX.modal,
        toast: toast ?? DEFAULT_Z_INDEX.toast,
      },
      manager,
      lockScroll: (doc?: Document) => lockScroll(manager, doc),
    }),
    [portalContainer, portalToBody, dropdown, overlay, modal, toast, manager],
  );

  return (
    <OverlayContext.Provider value={value}>
      {children}
      {ownsRoot && <div className="vui-overlay-root" ref={setOwnRoot} data-testid={testId} />}
    </OverlayContext.Provider>
  );
}

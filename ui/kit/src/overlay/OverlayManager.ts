// The state one OverlayProvider shares with every overlay under it: present layers in stacking
// order, the stack of focus traps, counted scroll locks per document, counted inert marks and the
// layers holding each element of a backdrop.
import type { PresenceState } from './usePresence';

export interface ScrollLockState {
  count: number;
  scrollX: number;
  scrollY: number;
  bodyStyle: Record<'overflow' | 'paddingRight' | 'position' | 'top' | 'left' | 'right' | 'width', string>;
  fixedBody: boolean;
}

export interface InertMark {
  count: number;
  inert: boolean;
  ariaHidden: string | null;
}

/** A backdrop's blur and its timing, as CSS values ("10px", "380ms", an easing). */
export interface BackdropStyle {
  blur: string;
  duration: string;
  ease: string;
}

export interface BackdropHolder {
  style: BackdropStyle;
  state: PresenceState;
}

export interface BackdropMark {
  /** The layers holding the element, earliest first; it shows the first one's blur and state. */
  holders: BackdropHolder[];
  /** The element's own values of the backdrop's custom properties, put back with the last release. */
  saved: Record<keyof BackdropStyle, string>;
}

export class OverlayManager {
  readonly layers: symbol[] = [];
  readonly layerListeners = new Set<() => void>();
  readonly focusLayers: symbol[] = [];
  readonly scrollLocks = new Map<Document, ScrollLockState>();
  readonly inertElements = new Map<Element, InertMark>();
  readonly backdropElements = new Map<HTMLElement, BackdropMark>();

  addLayer(token: symbol) {
    if (this.layers.includes(token)) return;
    this.layers.push(token);
    this.notifyLayers();
  }

  removeLayer(token: symbol) {
    const index = this.layers.indexOf(token);
    if (index < 0) return;
    this.layers.splice(index, 1);
    this.notifyLayers();
  }

  subscribeLayers = (listener: () => void) => {
    this.layerListeners.add(listener);
    return () => {
      this.layerListeners.delete(listener);
    };
  };

  private notifyLayers() {
    for (const listener of [...this.layerListeners]) listener();
  }
}

// The state one OverlayProvider shares with every overlay under it: present layers in stacking
// order, the stack of focus traps, counted scroll locks per document and counted inert marks.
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

export class OverlayManager {
  readonly layers: symbol[] = [];
  readonly layerListeners = new Set<() => void>();
  readonly focusLayers: symbol[] = [];
  readonly scrollLocks = new Map<Document, ScrollLockState>();
  readonly inertElements = new Map<Element, InertMark>();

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

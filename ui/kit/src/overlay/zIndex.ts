// Base z-indices of the overlay machinery and the z-index of one layer by its kind and index.
export interface OverlayZIndexBases {
  dropdown: number;
  overlay: number;
  modal: number;
  toast: number;
}

export type LayerKind = 'toast' | 'dropdown' | 'overlay' | 'modal';

export const DEFAULT_Z_INDEX: OverlayZIndexBases = { dropdown: 980, overlay: 1000, modal: 1000, toast: 2147483000 };
export const LAYER_STEP = 20;
export const DROPDOWN_LIFT = 10;

export function layerZIndex(bases: OverlayZIndexBases, kind: LayerKind, index: number): number {
  const position = Math.max(0, index);
  if (kind === 'toast') return bases.toast;
  if (kind === 'dropdown') {
    return Math.max(bases.dropdown, bases.modal, bases.overlay) + position * LAYER_STEP + DROPDOWN_LIFT;
  }
  return bases[kind] + position * LAYER_STEP;
}

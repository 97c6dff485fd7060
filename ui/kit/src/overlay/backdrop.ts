// The blur a layer casts on the page behind it, drawn as a filter on that page content itself:
// the web engine draws a filter whether or not it composites, where a backdrop filter is drawn
// only by its compositor. The marked elements animate from clear while the layer opens and back
// while it closes. Each element keeps a list of the layers that hold it, so layers release in
// any order; it shows the earliest holder's blur and state.
import type { BackdropHolder, BackdropMark, BackdropStyle, OverlayManager } from './OverlayManager';
import type { PresenceState } from './usePresence';

export const BACKDROP_ATTRIBUTE = 'data-vui-backdrop';

const PROPERTIES: Record<keyof BackdropStyle, string> = {
  blur: '--vui-backdrop-blur',
  duration: '--vui-backdrop-duration',
  ease: '--vui-backdrop-ease',
};
const KEYS = Object.keys(PROPERTIES) as (keyof BackdropStyle)[];

export interface BackdropHold {
  /** Follows the holding layer's presence state, and its timing for that state. */
  update: (state: PresenceState, style: BackdropStyle) => void;
  release: () => void;
}

function show(element: HTMLElement, { style, state }: BackdropHolder) {
  for (const key of KEYS) element.style.setProperty(PROPERTIES[key], style[key]);
  element.setAttribute(BACKDROP_ATTRIBUTE, state);
}

export function holdBackdrop(
  manager: OverlayManager,
  elements: readonly HTMLElement[],
  style: BackdropStyle,
  state: PresenceState,
): BackdropHold {
  const holders = new Map<HTMLElement, BackdropHolder>();
  for (const element of elements) {
    const holder: BackdropHolder = { style, state };
    holders.set(element, holder);
    const mark = manager.backdropElements.get(element);
    if (mark) {
      mark.holders.push(holder);
      continue;
    }
    const saved = Object.fromEntries(
      KEYS.map((key) => [key, element.style.getPropertyValue(PROPERTIES[key])]),
    ) as BackdropMark['saved'];
    manager.backdropElements.set(element, { holders: [holder], saved });
    show(element, holder);
  }
  let released = false;
  return {
    update: (next, nextStyle) => {
      if (released) return;
      for (const [element, holder] of holders) {
        holder.state = next;
        holder.style = nextStyle;
        if (manager.backdropElements.get(element)?.holders[0] === holder) show(element, holder);
      }
    },
    release: () => {
      if (released) return;
      released = true;
      for (const [element, holder] of holders) {
        const mark = manager.backdropElements.get(element);
        if (!mark) continue;
        mark.holders = mark.holders.filter((other) => other !== holder);
        const first = mark.holders[0];
        if (first) {
          show(element, first);
          continue;
        }
        manager.backdropElements.delete(element);
        element.removeAttribute(BACKDROP_ATTRIBUTE);
        for (const key of KEYS) {
          if (mark.saved[key] === '') element.style.removeProperty(PROPERTIES[key]);
          else element.style.setProperty(PROPERTIES[key], mark.saved[key]);
        }
      }
    },
  };
}

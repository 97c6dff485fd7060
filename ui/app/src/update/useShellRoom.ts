// The room the update card takes at the lower end of the shell, kept in the shell's
// `--update-card-room` property while the card is shown: the scroll areas that end there (the
// settings, the transcript) end with that much room, so that their last element can always be
// scrolled clear of the card, whose place is fixed and which has no close control.
import { useLayoutEffect, type RefObject } from 'react';

const ROOM_PROPERTY = '--update-card-room';

export function useShellRoom(card: RefObject<HTMLElement | null>, shown: boolean) {
  useLayoutEffect(() => {
    const element = card.current;
    const shell = element?.offsetParent;
    if (!shown || !element || !(shell instanceof HTMLElement)) return undefined;
    // Layout offsets, not client rectangles: an animated transform of the card moves nothing.
    const measure = () => {
      const contentBottom = shell.clientHeight - parseFloat(getComputedStyle(shell).paddingBottom || '0');
      shell.style.setProperty(ROOM_PROPERTY, `${Math.max(0, Math.ceil(contentBottom - element.offsetTop))}px`);
    };
    measure();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    observer?.observe(element);
    observer?.observe(shell);
    return () => {
      observer?.disconnect();
      shell.style.removeProperty(ROOM_PROPERTY);
    };
  }, [card, shown]);
}

// Keeps a scrolled list at its end while the reader left it there: when the viewport changes
// size (the window shrinks) it is put back at once, when the content grows without new entries
// (room made at its end) it glides there. Scrolling up lets go; reaching the end again follows.
//
// Content out of view may be drawn for the first time as a glide passes it and so grow under
// the glide. A glide still under way is therefore not started again (a new one starts from rest:
// restarted at every frame it would crawl); once the scrolling has been still for a moment it
// glides on to the end. And while following, the browser's scroll anchoring is off: it would
// move the offset for content grown above, the glide would set it back, and that step up would
// read as the reader letting go. Anchoring comes back as soon as the reader scrolls away.
//
// The transcript has a second path to its end, which does not go through this hook:
// TranscriptPanel glides to the bottom at every change of its entries, whether the reader
// follows or not. Its scrolls reach this hook as any other scroll does.
import { useEffect, type RefObject } from 'react';

const END_TOLERANCE_PX = 2;
const SCROLL_QUIET_MS = 120;

export function useFollowEnd(viewport: RefObject<HTMLElement | null>) {
  useEffect(() => {
    const element = viewport.current;
    const content = element?.firstElementChild;
    if (!element || !content || typeof ResizeObserver !== 'function') return undefined;
    const atEnd = () => element.scrollTop + element.clientHeight >= element.scrollHeight - END_TOLERANCE_PX;
    let following = false;
    const follow = (value: boolean) => {
      following = value;
      element.style.overflowAnchor = value ? 'none' : '';
    };
    follow(atEnd());
    let lastTop = element.scrollTop;
    let width = element.clientWidth;
    let height = element.clientHeight;
    let quiet: ReturnType<typeof setTimeout> | undefined;
    // The reader's scroll moves the offset before its scroll event comes (on a busy machine a good
    // while before): a glide started in between would take the reader back to the end.
    const readerWentUp = () => {
      if (following && element.scrollTop < lastTop) follow(false);
      return !following;
    };
    const catchUp = () => {
      quiet = undefined;
      if (atEnd() || readerWentUp()) return;
      element.scrollTo({ top: element.scrollHeight, behavior: 'smooth' });
    };
    const onScroll = () => {
      if (atEnd()) {
        if (!following) follow(true);
      } else if (element.scrollTop < lastTop && following) follow(false);
      lastTop = element.scrollTop;
      clearTimeout(quiet);
      quiet = setTimeout(catchUp, SCROLL_QUIET_MS);
    };
    const observer = new ResizeObserver(() => {
      const resized = element.clientWidth !== width || element.clientHeight !== height;
      width = element.clientWidth;
      height = element.clientHeight;
      if (!following || atEnd() || readerWentUp() || (!resized && quiet !== undefined)) return;
      element.scrollTo({ top: element.scrollHeight, behavior: resized ? 'instant' : 'smooth' });
    });
    observer.observe(element);
    observer.observe(content);
    element.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      observer.disconnect();
      element.removeEventListener('scroll', onScroll);
      clearTimeout(quiet);
      element.style.overflowAnchor = '';
    };
  }, [viewport]);
}

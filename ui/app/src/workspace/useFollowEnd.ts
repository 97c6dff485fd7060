// Keeps a scrolled list at its end while the reader left it there: when the viewport changes
// size (the window shrinks) it is put back at once, when the content grows without new entries
// (room made at its end) it glides there. Scrolling up lets go; reaching the end again follows.
import { useEffect, type RefObject } from 'react';

const END_TOLERANCE_PX = 2;

export function useFollowEnd(viewport: RefObject<HTMLElement | null>) {
  useEffect(() => {
    const element = viewport.current;
    const content = element?.firstElementChild;
    if (!element || !content || typeof ResizeObserver !== 'function') return undefined;
    const atEnd = () => element.scrollTop + element.clientHeight >= element.scrollHeight - END_TOLERANCE_PX;
    let following = atEnd();
    let lastTop = element.scrollTop;
    let width = element.clientWidth;
    let height = element.clientHeight;
    const onScroll = () => {
      if (atEnd()) following = true;
      else if (element.scrollTop < lastTop) following = false;
      lastTop = element.scrollTop;
    };
    const observer = new ResizeObserver(() => {
      const resized = element.clientWidth !== width || element.clientHeight !== height;
      width = element.clientWidth;
      height = element.clientHeight;
      if (!following || atEnd()) return;
      element.scrollTo({ top: element.scrollHeight, behavior: resized ? 'instant' : 'smooth' });
    });
    observer.observe(element);
    observer.observe(content);
    element.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      observer.disconnect();
      element.removeEventListener('scroll', onScroll);
    };
  }, [viewport]);
}

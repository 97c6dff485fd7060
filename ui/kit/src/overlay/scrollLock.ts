// Counted scroll lock per document: the first lock saves the body's styles and the scroll
// position, the last release puts them back.
import type { OverlayManager, ScrollLockState } from './OverlayManager';

const SAVED = ['overflow', 'paddingRight', 'position', 'top', 'left', 'right', 'width'] as const;

function isTouchAppleDevice(win: Window): boolean {
  const { userAgent, platform, maxTouchPoints } = win.navigator;
  return /iPad|iPhone|iPod/.test(userAgent) || (platform === 'MacIntel' && maxTouchPoints > 1);
}

function applyLock(doc: Document): ScrollLockState {
  const win = doc.defaultView as Window;
  const body = doc.body;
  const state: ScrollLockState = {
    count: 1,
    scrollX: win.scrollX,
    scrollY: win.scrollY,
    bodyStyle: Object.fromEntries(SAVED.map((name) => [name, body.style[name]])) as ScrollLockState['bodyStyle'],
    fixedBody: isTouchAppleDevice(win),
  };
  if (state.fixedBody) {
    Object.assign(body.style, {
      position: 'fixed',
      top: `${-state.scrollY}px`,
      left: `${-state.scrollX}px`,
      right: '0',
      width: '100%',
    });
  } else {
    const rootWidth = doc.documentElement.clientWidth;
    const scrollbar = rootWidth > 0 ? win.innerWidth - rootWidth : 0;
    body.style.overflow = 'hidden';
    if (scrollbar > 0) {
      const padding = parseFloat(win.getComputedStyle(body).paddingRight) || 0;
      body.style.paddingRight = `${padding + scrollbar}px`;
    }
  }
  return state;
}

export function lockScroll(manager: OverlayManager, doc: Document = document): () => void {
  const held = manager.scrollLocks.get(doc);
  if (held) held.count += 1;
  else manager.scrollLocks.set(doc, applyLock(doc));
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const state = manager.scrollLocks.get(doc);
    if (!state) return;
    state.count -= 1;
    if (state.count > 0) return;
    manager.scrollLocks.delete(doc);
    Object.assign(doc.body.style, state.bodyStyle);
    if (state.fixedBody) doc.defaultView?.scrollTo(state.scrollX, state.scrollY);
  };
}

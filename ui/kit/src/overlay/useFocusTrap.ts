// Keeps keyboard focus inside an element while active: Tab wraps, Escape reports, focus that
// escapes comes back. Traps stack; only the last one acts, and a higher layer counts as inside.
import { useEffect, useRef, useState, type RefObject } from 'react';

import { createAutoFocusEvent, focusableElements, type AutoFocusEvent } from './focusable';
import { collectInertTargets, isInHigherLayer, layerElementOf, markInert } from './inert';
import { useOverlay } from './OverlayContext';

export interface FocusTrapOptions {
  onEscape?: () => void;
  onOpenAutoFocus?: (event: AutoFocusEvent) => void;
  modal?: boolean;
}

export function useFocusTrap(ref: RefObject<HTMLElement | null>, active: boolean, options: FocusTrapOptions = {}) {
  const { manager } = useOverlay();
  const [token] = useState(() => Symbol('vui-focus-trap'));
  const latest = useRef(options);
  latest.current = options;
  const modal = options.modal ?? true;

  useEffect(() => {
    const element = ref.current;
    if (!active || !element) return undefined;
    const doc = element.ownerDocument;
    const opener = doc.activeElement as HTMLElement | null;
    manager.focusLayers.push(token);
    const releaseInert = modal ? markInert(manager, collectInertTargets(element)) : () => undefined;
    const savedTabIndex = element.getAttribute('tabindex');
    const isTop = () => manager.focusLayers[manager.focusLayers.length - 1] === token;
    const layer = layerElementOf(element);
    const countsInside = (node: Node | null) => !!node && (element.contains(node) || isInHigherLayer(node, layer));

    const focusSelf = () => {
      if (!element.hasAttribute('tabindex')) element.setAttribute('tabindex', '-1');
      element.focus({ preventScroll: true });
    };

    const autoFocus = createAutoFocusEvent();
    latest.current.onOpenAutoFocus?.(autoFocus);
    if (!autoFocus.defaultPrevented) {
      const first = focusableElements(element)[0];
      if (first) first.focus({ preventScroll: true });
      else focusSelf();
    }

    const onKeyDown = (event: KeyboardEvent) => {
      if (!isTop() || event.defaultPrevented) return;
      if (isInHigherLayer(event.target as Node | null, layer)) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        latest.current.onEscape?.();
        return;
      }
      if (event.key !== 'Tab') return;
      const items = focusableElements(element);
      const first = items[0];
      const last = items[items.length - 1];
      if (!first || !last) {
        event.preventDefault();
        focusSelf();
        return;
      }
      const current = doc.activeElement;
      const inside = !!current && element.contains(current);
      if (event.shiftKey ? !inside || current === first : !inside || current === last) {
        event.preventDefault();
        (event.shiftKey ? last : first).focus();
      }
    };

    const onFocusIn = (event: FocusEvent) => {
      if (!isTop() || countsInside(event.target as Node | null)) return;
      const first = focusableElements(element)[0];
      if (first) first.focus({ preventScroll: true });
      else focusSelf();
    };

    doc.addEventListener('keydown', onKeyDown, true);
    doc.addEventListener('focusin', onFocusIn, true);
    return () => {
      doc.removeEventListener('keydown', onKeyDown, true);
      doc.removeEventListener('focusin', onFocusIn, true);
      releaseInert();
      const index = manager.focusLayers.lastIndexOf(token);
      if (index >= 0) manager.focusLayers.splice(index, 1);
      if (savedTabIndex === null) element.removeAttribute('tabindex');
      else element.setAttribute('tabindex', savedTabIndex);
      if (opener && opener.isConnected) opener.focus({ preventScroll: true });
    };
  }, [active, modal, manager, token, ref]);
}

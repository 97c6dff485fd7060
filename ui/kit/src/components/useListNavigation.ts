// Key handling of a list with one highlighted item (a select's options, a menu's items): arrows
// with wrap-around, Home and End, Enter and Space to activate, Escape to close and type-ahead over
// the items' texts. The focus stays on the list; `listItemId` gives each item the id the list names in
// `aria-activedescendant`, so that assistive technology follows the highlight, and while the list
// is open the highlighted item is scrolled into its view.
import { useEffect, type KeyboardEvent, type RefObject } from 'react';

import { useTypeAhead } from './useTypeAhead';

export interface ListNavigationOptions<T> {
  /** Every item of the list, in order; ids are given by position among them. */
  items: readonly T[];
  keyOf: (item: T) => string;
  textOf: (item: T) => string;
  /** Whether the highlight may rest on an item. */
  usable: (item: T) => boolean;
  highlight: string | null;
  onHighlight: (key: string) => void;
  onActivate: (item: T) => void;
  onClose: () => void;
  /** Where ArrowUp goes while nothing is highlighted. */
  arrowUpFromNone: 'first' | 'last';
  typeAheadResetMs: number;
  /** Prefix of the items' ids, unique in the document. */
  idPrefix: string;
  /** Whether the list is shown; the element that holds its items. */
  open: boolean;
  listRef: RefObject<HTMLElement | null>;
}

export function isTypeAheadKey(event: { key: string; ctrlKey: boolean; metaKey: boolean }) {
  return event.key.length === 1 && !event.ctrlKey && !event.metaKey;
}

export function listItemId(idPrefix: string, index: number) {
  return `${idPrefix}-item-${index}`;
}

export function useListNavigation<T>(options: ListNavigationOptions<T>) {
  const { items, keyOf, textOf, usable, highlight, onHighlight, onActivate, onClose, arrowUpFromNone } = options;
  const typeAhead = useTypeAhead(options.typeAheadResetMs);

  const onKeyDown = (event: KeyboardEvent) => {
    const { key } = event;
    const enabled = items.filter(usable);
    const highlightTo = (item: T | undefined) => {
      if (item) onHighlight(keyOf(item));
    };
    if (key === 'ArrowDown' || key === 'ArrowUp') {
      event.preventDefault();
      if (enabled.length === 0) return;
      const step = key === 'ArrowDown' ? 1 : -1;
      const index = enabled.findIndex((item) => keyOf(item) === highlight);
      const fromNone = step > 0 || arrowUpFromNone === 'first' ? 0 : enabled.length - 1;
      highlightTo(enabled[index < 0 ? fromNone : (index + step + enabled.length) % enabled.length]);
    } else if (key === 'Home' || key === 'End') {
      event.preventDefault();
      highlightTo(key === 'Home' ? enabled[0] : enabled[enabled.length - 1]);
    } else if (key === 'Enter' || key === ' ') {
      event.preventDefault();
      const item = items.find((candidate) => keyOf(candidate) === highlight);
      if (item) onActivate(item);
    } else if (key === 'Escape') {
      event.preventDefault();
      onClose();
    } else if (isTypeAheadKey(event)) {
      const search = typeAhead(key);
      highlightTo(enabled.find((item) => textOf(item).toLowerCase().startsWith(search)));
    }
  };

  const active = items.findIndex((item) => keyOf(item) === highlight);
  const { open, listRef, idPrefix } = options;
  useEffect(() => {
    if (!open || active < 0) return;
    const item = listRef.current?.ownerDocument.getElementById(listItemId(idPrefix, active));
    item?.scrollIntoView?.({ block: 'nearest' });
  }, [open, active, idPrefix, listRef]);

  return { onKeyDown, activeId: active < 0 ? undefined : listItemId(idPrefix, active) };
}

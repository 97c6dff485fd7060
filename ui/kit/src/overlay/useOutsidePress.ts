// Reports a pointer press that lands outside every given element, while active.
import { useEffect, useRef, type RefObject } from 'react';

export function useOutsidePress(
  refs: ReadonlyArray<RefObject<Element | null>>,
  active: boolean,
  handler: (event: PointerEvent) => void,
) {
  const latest = useRef({ refs, handler });
  latest.current = { refs, handler };
  useEffect(() => {
    if (!active) return undefined;
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node | null;
      const inside = latest.current.refs.some((ref) => !!target && !!ref.current?.contains(target));
      if (!inside) latest.current.handler(event);
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    return () => document.removeEventListener('pointerdown', onPointerDown, true);
  }, [active]);
}

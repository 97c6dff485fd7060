// A popover whose content changes size: its height follows the inner content (plus its own
// padding and borders), and it is marked ready one frame after its first real placement, so the
// stylesheet can animate position and height from then on.
import { useEffect, useState, type CSSProperties, type RefObject } from 'react';

const HEIGHT_EPSILON_PX = 0.5;

export function useLayoutMotion(
  content: RefObject<HTMLElement | null>,
  inner: RefObject<HTMLElement | null>,
  active: boolean,
  placed: boolean,
): { style: CSSProperties; ready: boolean } {
  const [height, setHeight] = useState<number | null>(null);
  const [ready, setReady] = useState(false);

  useEffect(() => {
    const outer = content.current;
    const element = inner.current;
    if (!active || !outer || !element) return undefined;
    const measure = () => {
      const style = getComputedStyle(outer);
      const frame = ['paddingTop', 'paddingBottom', 'borderTopWidth', 'borderBottomWidth'].reduce(
        (sum, name) => sum + (parseFloat(style[name as keyof CSSStyleDeclaration] as string) || 0),
        0,
      );
      const next = element.getBoundingClientRect().height + frame;
      setHeight((current) => (current !== null && Math.abs(current - next) < HEIGHT_EPSILON_PX ? current : next));
    };
    measure();
    if (typeof ResizeObserver !== 'function') return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [active, content, inner]);

  useEffect(() => {
    if (!active) {
      setReady(false);
      return undefined;
    }
    if (!placed || ready) return undefined;
    const frame = requestAnimationFrame(() => setReady(true));
    return () => cancelAnimationFrame(frame);
  }, [active, placed, ready]);

  return { style: active && height !== null ? { height } : {}, ready: active && ready };
}

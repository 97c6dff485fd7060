// The tab list: sliding active and hover indicators, edge fades with scroll buttons when the
// triggers overflow, and sideways wheel scrolling.
import {
  Fragment,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type HTMLAttributes,
} from 'react';
import { LuChevronLeft, LuChevronRight } from 'react-icons/lu';

import { useKitCopy } from '../copy/KitCopyContext';
import { cx } from '../helpers/cx';
import { useReducedMotion } from '../helpers/useReducedMotion';
import { IconButton } from './IconButton';
import { useTabs } from './TabsContext';

const ITEMS_INDICATOR_INSET_PX = 4;
const MIN_SCROLL_STEP_PX = 160;
const SCROLL_STEP_SHARE = 0.6;
const WHEEL_LINE_PX = 32;
const OVERFLOW_EPSILON_PX = 1;
const SIDES = [
  { side: 'left', direction: -1, Icon: LuChevronLeft },
  { side: 'right', direction: 1, Icon: LuChevronRight },
] as const;

export interface TabsListProps extends HTMLAttributes<HTMLDivElement> {
  indicatorPaddingY?: number;
  variant?: 'compound' | 'items';
}

interface Measure {
  active: CSSProperties | null;
  hover: CSSProperties | null;
  canLeft: boolean;
  canRight: boolean;
  overflow: boolean;
}

function boxOf(element: HTMLElement | undefined, inset: number): CSSProperties | null {
  if (!element) return null;
  return {
    left: element.offsetLeft,
    width: element.offsetWidth,
    top: element.offsetTop + inset,
    height: Math.max(0, element.offsetHeight - 2 * inset),
  };
}

/** How far a wheel event scrolls sideways: the dominant axis, in pixels. */
export function wheelDelta(event: Pick<WheelEvent, 'deltaX' | 'deltaY' | 'deltaMode'>, visibleWidth: number): number {
  const delta = Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
  if (event.deltaMode === 1) return delta * WHEEL_LINE_PX;
  if (event.deltaMode === 2) return delta * visibleWidth;
  return delta;
}

export function TabsList({
  indicatorPaddingY = 4,
  variant = 'compound',
  className,
  style,
  children,
  onPointerLeave,
  ...props
}: TabsListProps) {
  const tabs = useTabs();
  const { copy } = useKitCopy();
  const reducedMotion = useReducedMotion();
  const list = useRef<HTMLDivElement>(null);
  const [measure, setMeasure] = useState<Measure>({
    active: null,
    hover: null,
    canLeft: false,
    canRight: false,
    overflow: false,
  });
  const items = variant === 'items';
  const inset = items ? ITEMS_INDICATOR_INSET_PX : indicatorPaddingY;
  const { value, hovered, triggers, elementOf } = tabs;

  const remeasure = useCallback(() => {
    const element = list.current;
    if (!element) return;
    const room = element.scrollWidth - element.clientWidth;
    const next: Measure = {
      active: value === undefined ? null : boxOf(elementOf(value), inset),
      hover: hovered === null ? null : boxOf(elementOf(hovered), inset),
      canLeft: element.scrollLeft > OVERFLOW_EPSILON_PX,
      canRight: room - element.scrollLeft > OVERFLOW_EPSILON_PX,
      overflow: room > OVERFLOW_EPSILON_PX,
    };
    // Keep the old record when nothing moved.
    setMeasure((current) => (JSON.stringify(current) === JSON.stringify(next) ? current : next));
  }, [value, hovered, elementOf, inset]);

  // Measured when the active or hovered trigger or the set of triggers changes, and below when a
  // size does: never after every render, as each measure is a layout of the whole page.
  useLayoutEffect(remeasure, [remeasure, triggers]);

  useEffect(() => {
    const element = list.current;
    if (!element || typeof ResizeObserver !== 'function') return undefined;
    const observer = new ResizeObserver(remeasure);
    observer.observe(element);
    for (const trigger of triggers) {
      const triggerElement = elementOf(trigger);
      if (triggerElement) observer.observe(triggerElement);
    }
    return () => observer.disconnect();
  }, [remeasure, triggers, elementOf]);

  useEffect(() => {
    const element = list.current;
    if (!element) return undefined;
    const onWheel = (event: WheelEvent) => {
      const room = element.scrollWidth - element.clientWidth;
      if (room <= OVERFLOW_EPSILON_PX) return;
      const delta = wheelDelta(event, element.clientWidth);
      const canMove = delta < 0 ? element.scrollLeft > 0 : element.scrollLeft < room - 0.5;
      if (delta === 0 || !canMove) return;
      event.preventDefault();
      element.scrollLeft += delta;
    };
    element.addEventListener('wheel', onWheel, { passive: false });
    return () => element.removeEventListener('wheel', onWheel);
  }, []);

  const scrollBy = (direction: -1 | 1) => {
    const element = list.current;
    if (!element) return;
    const step = Math.max(Math.round(element.clientWidth * SCROLL_STEP_SHARE), MIN_SCROLL_STEP_PX);
    element.scrollBy({ left: direction * step, behavior: reducedMotion ? 'auto' : 'smooth' });
  };

  const hoverVisible = hovered !== null && hovered !== value && measure.hover !== null;
  return (
    <div className={items ? 'vui-tabs-shell' : 'vui-tabs-compound-shell'} style={style}>
      <div
        {...props}
        ref={list}
        role="tablist"
        className={cx(items ? 'vui-tabs-list' : 'vui-tabs-list-scroll', className)}
        data-overflow={measure.overflow ? 'true' : undefined}
        onScroll={remeasure}
        onPointerLeave={(event) => {
          onPointerLeave?.(event);
          tabs.setHovered(null);
        }}
      >
        {measure.active && <span className="vui-tabs-indicator" aria-hidden="true" style={measure.active} />}
        <span
          className="vui-tabs-hover-indicator"
          aria-hidden="true"
          data-visible={hoverVisible ? 'true' : 'false'}
          style={measure.hover ?? undefined}
        />
        {children}
      </div>
      {SIDES.map(({ side, direction, Icon }) =>
        (side === 'left' ? measure.canLeft : measure.canRight) ? (
          <Fragment key={side}>
            <span className={`vui-tabs-edge vui-tabs-edge-${side}`} aria-hidden="true" />
            <IconButton
              className={`vui-tabs-scroll-button vui-tabs-scroll-button-${side}`}
              size={1}
              v="soft"
              tone="neutral"
              aria-label={side === 'left' ? copy.common.scrollTabsLeft : copy.common.scrollTabsRight}
              icon={<Icon size={16} />}
              onClick={() => scrollBy(direction)}
            />
          </Fragment>
        ) : null,
      )}
    </div>
  );
}

// A scrolling box with thin scroll bars and optional fades at its top and bottom edges that
// follow how far the content is scrolled.
import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type HTMLAttributes,
  type ReactNode,
  type Ref,
  type UIEvent,
} from 'react';

import { composeRefs } from '../helpers/composeRefs';
import { cx } from '../helpers/cx';
import { extractStyleProps, type StyleProps } from '../helpers/styleProps';
import { fadeOpacity, type FadeSettings } from './scrollFade';

const SCROLLING_CLEAR_MS = 160;
const OVERFLOW_EPSILON_PX = 1;

export interface ScrollAreaProps extends Omit<HTMLAttributes<HTMLDivElement>, 'color' | 'onScroll'>, StyleProps {
  highlights?: boolean;
  highlightH?: number;
  highlightColor?: string;
  highlightVisible?: boolean;
  highlightStart?: number;
  highlightFadeDistance?: number;
  highlightMaxOpacity?: number;
  highlightTop?: Partial<FadeSettings>;
  highlightBottom?: Partial<FadeSettings>;
  scrollbars?: 'both' | 'vertical' | 'horizontal' | 'none';
  type?: 'auto' | 'always' | 'scroll' | 'hover';
  onScroll?: (event: UIEvent<HTMLDivElement>) => void;
  /** Attributes of the scrolling element itself, e.g. to let the keyboard focus and scroll it. */
  viewportProps?: HTMLAttributes<HTMLDivElement>;
  testId?: string;
  ref?: Ref<HTMLDivElement>;
  children?: ReactNode;
}

interface Metrics {
  top: number;
  bottom: number;
  overflowX: boolean;
  overflowY: boolean;
}

export function ScrollArea({
  highlights = false,
  highlightH = 32,
  highlightColor,
  highlightVisible = true,
  highlightStart = 0,
  highlightFadeDistance = 100,
  highlightMaxOpacity = 1,
  highlightTop,
  highlightBottom,
  scrollbars = 'both',
  type = 'auto',
  onScroll,
  viewportProps,
  testId,
  ref,
  className,
  style,
  children,
  ...others
}: ScrollAreaProps) {
  const { systemStyle, restProps } = extractStyleProps(others);
  const viewport = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const frame = useRef(0);
  const scrollTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [metrics, setMetrics] = useState<Metrics>({ top: 0, bottom: 0, overflowX: false, overflowY: false });
  const [scrolling, setScrolling] = useState(false);

  const measure = () => {
    const element = viewport.current;
    if (!element) return;
    const next: Metrics = {
      top: element.scrollTop,
      bottom: Math.max(0, element.scrollHeight - element.clientHeight - element.scrollTop),
      overflowX: element.scrollWidth - element.clientWidth > OVERFLOW_EPSILON_PX,
      overflowY: element.scrollHeight - element.clientHeight > OVERFLOW_EPSILON_PX,
    };
    setMetrics((current) =>
      current.top === next.top &&
      current.bottom === next.bottom &&
      current.overflowX === next.overflowX &&
      current.overflowY === next.overflowY
        ? current
        : next,
    );
  };
  const schedule = () => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      measure();
    });
  };

  useLayoutEffect(measure, []);
  useEffect(() => {
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(schedule) : null;
    if (viewport.current) observer?.observe(viewport.current);
    if (content.current) observer?.observe(content.current);
    window.addEventListener('resize', schedule);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', schedule);
      cancelAnimationFrame(frame.current);
      frame.current = 0;
      clearTimeout(scrollTimer.current);
    };
    // The first render's schedule and measure read only refs, so they stay valid.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const handleScroll = (event: UIEvent<HTMLDivElement>) => {
    schedule();
    if (type === 'scroll') {
      setScrolling(true);
      clearTimeout(scrollTimer.current);
      scrollTimer.current = setTimeout(() => setScrolling(false), SCROLLING_CLEAR_MS);
    }
    onScroll?.(event);
  };

  const settings = (edge?: Partial<FadeSettings>): FadeSettings => ({
    h: highlightH,
    color: highlightColor,
    visible: highlightVisible,
    start: highlightStart,
    fadeDistance: highlightFadeDistance,
    maxOpacity: highlightMaxOpacity,
    mode: 'scroll',
    ...edge,
  });
  const fade = (edge: 'top' | 'bottom', fadeSettings: FadeSettings) =>
    fadeSettings.visible && (
      <div
        className={`vui-highlight vui-highlight-${edge}`}
        style={
          {
            '--vui-highlight-height': `${fadeSettings.h}px`,
            '--vui-highlight-color': fadeSettings.color,
            opacity: fadeOpacity(edge === 'top' ? metrics.top : metrics.bottom, fadeSettings),
          } as CSSProperties
        }
      />
    );

  return (
    <div
      {...restProps}
      className={cx('vui-scroll-area', className)}
      style={{ ...systemStyle, ...style }}
      data-scrollbars={scrollbars}
      data-type={type}
      data-scrolling={scrolling ? 'true' : undefined}
      data-overflow-x={metrics.overflowX ? 'true' : undefined}
      data-overflow-y={metrics.overflowY ? 'true' : undefined}
      data-testid={testId}
    >
      <div
        {...viewportProps}
        ref={composeRefs(viewport, ref)}
        className="vui-scroll-area-viewport"
        data-testid={testId ? `${testId}-viewport` : undefined}
        onScroll={handleScroll}
      >
        <div ref={content} className="vui-scroll-area-content">
          {children}
        </div>
      </div>
      {highlights && (
        <div className="vui-scroll-area-highlight-overlay" aria-hidden="true">
          {fade('top', settings(highlightTop))}
          {fade('bottom', settings(highlightBottom))}
        </div>
      )}
    </div>
  );
}

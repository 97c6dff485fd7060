// The style-prop shorthands of the layout components: spacing, sizing, flex and text props
// turned into inline style, or into per-breakpoint custom properties when any prop is responsive.
import type { CSSProperties } from 'react';

export const BREAKPOINT_KEYS = ['initial', 'sm', 'md', 'lg', 'xl'] as const;
export type BreakpointKey = (typeof BREAKPOINT_KEYS)[number];
export type Responsive<T> = T | Partial<Record<BreakpointKey, T>>;
export type SpaceValue = number | string;

type Space = Responsive<SpaceValue>;

export interface StyleProps {
  m?: Space;
  mt?: Space;
  mr?: Space;
  mb?: Space;
  ml?: Space;
  mx?: Space;
  my?: Space;
  p?: Space;
  pt?: Space;
  pr?: Space;
  pb?: Space;
  pl?: Space;
  px?: Space;
  py?: Space;
  g?: Space;
  w?: Space;
  minW?: Space;
  minWidth?: Space;
  maxW?: Space;
  maxWidth?: Space;
  h?: Space;
  minH?: Space;
  minHeight?: Space;
  maxH?: Space;
  maxHeight?: Space;
  size?: Space;
  fs?: Space;
  lh?: Responsive<number | string>;
  display?: CSSProperties['display'];
  position?: CSSProperties['position'];
  overflow?: CSSProperties['overflow'];
  flex?: CSSProperties['flex'];
  flexGrow?: CSSProperties['flexGrow'];
  flexShrink?: CSSProperties['flexShrink'];
  flexBasis?: CSSProperties['flexBasis'];
  alignSelf?: CSSProperties['alignSelf'];
  a?: 'start' | 's' | 'center' | 'c' | 'end' | 'e' | 'stretch' | 'st' | 'baseline' | 'b';
  j?: 'start' | 's' | 'center' | 'c' | 'end' | 'e' | 'between' | 'sb' | 'around' | 'sa' | 'evenly' | 'se';
  row?: boolean;
  col?: boolean;
  direction?: CSSProperties['flexDirection'];
  wrap?: boolean;
  nowrap?: boolean;
  inline?: boolean;
  fw?: CSSProperties['fontWeight'];
  ta?: CSSProperties['textAlign'];
  color?: string;
  r?: number | string;
  truncate?: boolean;
}

const SPACE_SCALE = ['0', '4px', '8px', '12px', '16px', '24px', '32px', '40px', '48px', '64px'];
const RADIUS_SCALE = ['0', '2px', '4px', '6px', '8px', '10px', '12px', '999px'];

function fromScale(value: number | string, table: readonly string[]): string {
  if (typeof value === 'number') {
    return Number.isInteger(value) && value >= 0 && value < table.length ? (table[value] as string) : `${value}px`;
  }
  return /^\d$/.test(value) && Number(value) < table.length ? (table[Number(value)] as string) : value;
}

export const spaceValue = (value: number | string) => fromScale(value, SPACE_SCALE);
export const radiusValue = (value: number | string) => fromScale(value, RADIUS_SCALE);

/** Props that take the space scale (or pass unchanged, for `lh`), with the CSS they set. */
const RESPONSIVE_PROPS: Record<string, readonly string[]> = {
  m: ['margin'],
  mt: ['marginTop'],
  mr: ['marginRight'],
  mb: ['marginBottom'],
  ml: ['marginLeft'],
  mx: ['marginInline'],
  my: ['marginBlock'],
  p: ['padding'],
  pt: ['paddingTop'],
  pr: ['paddingRight'],
  pb: ['paddingBottom'],
  pl: ['paddingLeft'],
  px: ['paddingInline'],
  py: ['paddingBlock'],
  g: ['gap'],
  w: ['width'],
  minW: ['minWidth'],
  minWidth: ['minWidth'],
  maxW: ['maxWidth'],
  maxWidth: ['maxWidth'],
  h: ['height'],
  minH: ['minHeight'],
  minHeight: ['minHeight'],
  maxH: ['maxHeight'],
  maxHeight: ['maxHeight'],
  size: ['width', 'height'],
  fs: ['fontSize'],
  lh: ['lineHeight'],
};

const PASS_THROUGH = ['display', 'position', 'overflow', 'flex', 'flexGrow', 'flexShrink', 'flexBasis', 'alignSelf'];

const ALIGN: Record<string, string> = {
  start: 'flex-start',
  s: 'flex-start',
  center: 'center',
  c: 'center',
  end: 'flex-end',
  e: 'flex-end',
  stretch: 'stretch',
  st: 'stretch',
  baseline: 'baseline',
  b: 'baseline',
};
const JUSTIFY: Record<string, string> = {
  start: 'flex-start',
  s: 'flex-start',
  center: 'center',
  c: 'center',
  end: 'flex-end',
  e: 'flex-end',
  between: 'space-between',
  sb: 'space-between',
  around: 'space-around',
  sa: 'space-around',
  evenly: 'space-evenly',
  se: 'space-evenly',
};

const OTHER_PROPS = new Set([
  ...PASS_THROUGH,
  'a',
  'j',
  'row',
  'col',
  'direction',
  'wrap',
  'nowrap',
  'inline',
  'fw',
  'ta',
  'color',
  'r',
  'truncate',
]);

const isResponsiveObject = (value: unknown): value is Partial<Record<BreakpointKey, number | string>> =>
  typeof value === 'object' && value !== null && BREAKPOINT_KEYS.some((key) => key in value);

const scaled = (prop: string, value: number | string) => (prop === 'lh' ? String(value) : spaceValue(value));

function otherStyle(prop: string, value: unknown, style: Record<string, unknown>) {
  if (PASS_THROUGH.includes(prop)) style[prop] = value;
  else if (prop === 'a') style.alignItems = ALIGN[value as string] ?? value;
  else if (prop === 'j') style.justifyContent = JUSTIFY[value as string] ?? value;
  else if (prop === 'row') {
    if (value) style.flexDirection = 'row';
  } else if (prop === 'col') {
    if (value) style.flexDirection = 'column';
  } else if (prop === 'direction') style.flexDirection = value;
  else if (prop === 'wrap') {
    if (value) style.flexWrap = 'wrap';
  } else if (prop === 'nowrap') {
    if (value) style.flexWrap = 'nowrap';
  } else if (prop === 'inline') {
    if (value) style.display = 'inline-flex';
  } else if (prop === 'fw') style.fontWeight = value;
  else if (prop === 'ta') style.textAlign = value;
  else if (prop === 'color') style.color = value;
  else if (prop === 'r') style.borderRadius = radiusValue(value as number | string);
  else if (prop === 'truncate' && value)
    Object.assign(style, { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' });
}

/**
 * Splits the style props off: `systemStyle` is the style they make, `restProps` everything else.
 * Responsive mode marks the element with `data-vui-responsive`, listing the prop-breakpoint pairs
 * it defines so the stylesheet applies only those.
 */
export function extractStyleProps<P extends object>(
  props: P,
): {
  systemStyle: CSSProperties;
  restProps: Omit<P, keyof StyleProps>;
} {
  const style: Record<string, unknown> = {};
  const rest: Record<string, unknown> = {};
  const entries = Object.entries(props);
  const responsive = entries.some(([prop, value]) => prop in RESPONSIVE_PROPS && isResponsiveObject(value));
  const responsiveTokens: string[] = [];

  for (const [prop, value] of entries) {
    const isStyleProp = prop in RESPONSIVE_PROPS || OTHER_PROPS.has(prop);
    if (!isStyleProp) {
      rest[prop] = value;
      continue;
    }
    if (value === null || value === undefined) continue;
    const cssNames = RESPONSIVE_PROPS[prop];
    if (!cssNames) {
      otherStyle(prop, value, style);
    } else if (responsive) {
      const perKey = isResponsiveObject(value) ? value : { initial: value as number | string };
      for (const key of BREAKPOINT_KEYS) {
        const keyed = perKey[key];
        if (keyed === null || keyed === undefined) continue;
        style[`--vui-sp-${prop}-${key}`] = scaled(prop, keyed);
        responsiveTokens.push(`${prop}-${key}`);
      }
    } else {
      for (const cssName of cssNames) style[cssName] = scaled(prop, value as number | string);
    }
  }
  if (responsiveTokens.length > 0) rest['data-vui-responsive'] = responsiveTokens.join(' ');
  return { systemStyle: style as CSSProperties, restProps: rest as Omit<P, keyof StyleProps> };
}

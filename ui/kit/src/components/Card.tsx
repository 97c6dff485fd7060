// A padded box in one of four sizes and four variants.
import type { ElementType, HTMLAttributes, Ref } from 'react';

import { cx } from '../helpers/cx';
import { mergeIntoChild } from '../helpers/mergeIntoChild';
import { extractStyleProps, type StyleProps } from '../helpers/styleProps';
import { normalizeSize, pickVariant, type Size } from './variants';

export type CardVariant = 'ghost' | 'surface' | 'classic' | 'soft';
const CARD_VARIANTS: readonly CardVariant[] = ['ghost', 'surface', 'classic', 'soft'];

export interface CardProps extends Omit<HTMLAttributes<HTMLElement>, 'color'>, Omit<StyleProps, 'size'> {
  as?: ElementType;
  size?: Size;
  v?: CardVariant;
  interactive?: boolean;
  asChild?: boolean;
  testId?: string;
  /** A test id set by a component that clones this one (a popover's trigger). */
  'data-testid'?: string;
  ref?: Ref<HTMLElement>;
}

export function Card({
  as: As = 'div',
  size,
  v,
  interactive = false,
  asChild = false,
  className,
  style,
  testId,
  'data-testid': dataTestId,
  children,
  ...others
}: CardProps) {
  const { systemStyle, restProps } = extractStyleProps(others);
  const props = {
    ...restProps,
    className: cx('vui-card', className),
    style: { ...systemStyle, ...style },
    'data-size': normalizeSize(size, 2),
    'data-variant': pickVariant(v, CARD_VARIANTS, 'ghost'),
    'data-interactive': interactive ? 'true' : undefined,
    'data-testid': testId ?? dataTestId,
  };
  if (asChild) return mergeIntoChild(children, props);
  return <As {...props}>{children}</As>;
}

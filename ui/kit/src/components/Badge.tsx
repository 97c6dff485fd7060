// A small pill with a tone, a size and an optional icon.
import type { HTMLAttributes, ReactNode } from 'react';

import { cx } from '../helpers/cx';
import { extractStyleProps, type StyleProps } from '../helpers/styleProps';
import { normalizeSize, normalizeTone, pickVariant, type Size, type ToneProp } from './variants';

export type BadgeVariant = 'soft' | 'solid' | 'outline' | 'surface';
const BADGE_VARIANTS: readonly BadgeVariant[] = ['soft', 'solid', 'outline', 'surface'];

export interface BadgeProps extends Omit<HTMLAttributes<HTMLSpanElement>, 'color'>, Omit<StyleProps, 'size'> {
  tone?: ToneProp;
  size?: Size;
  v?: BadgeVariant;
  icon?: ReactNode;
  testId?: string;
}

export function Badge({ tone, size, v, icon, className, style, testId, children, ...others }: BadgeProps) {
  const { systemStyle, restProps } = extractStyleProps(others);
  return (
    <span
      {...restProps}
      className={cx('vui-badge', className)}
      style={{ ...systemStyle, ...style }}
      data-tone={normalizeTone(tone, 'neutral')}
      data-size={normalizeSize(size, 2)}
      data-variant={pickVariant(v, BADGE_VARIANTS, 'soft')}
      data-testid={testId}
    >
      {icon && <span className="vui-badge-icon">{icon}</span>}
      {children}
    </span>
  );
}

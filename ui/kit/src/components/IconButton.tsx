// A square (by default round) button holding one icon, with an optional count badge.
import type { ButtonHTMLAttributes, ReactNode, Ref } from 'react';

import { cx } from '../helpers/cx';
import { mergeIntoChild } from '../helpers/mergeIntoChild';
import { extractStyleProps, type StyleProps } from '../helpers/styleProps';
import type { ButtonVariant } from './Button';
import { Spinner } from './Spinner';
import { usePressAnimation, type PressAnimation } from './usePressAnimation';
import { normalizeSize, normalizeTone, pickVariant, type Size, type ToneProp } from './variants';

const ICON_BUTTON_VARIANTS: readonly ButtonVariant[] = ['solid', 'soft', 'surface', 'ghost', 'outline', 'pad'];

export interface IconButtonProps
  extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'color'>,
    Omit<StyleProps, 'size'> {
  size?: Size;
  v?: ButtonVariant;
  tone?: ToneProp;
  loading?: boolean;
  round?: boolean;
  badge?: ReactNode;
  badgeTone?: ToneProp;
  badgeMax?: number;
  badgeTestId?: string;
  pressAnimation?: PressAnimation;
  asChild?: boolean;
  icon?: ReactNode;
  testId?: string;
  /** A test id set by a component that clones this one (a popover's trigger). */
  'data-testid'?: string;
  ref?: Ref<HTMLButtonElement>;
}

export function badgeText(badge: ReactNode, max: number): ReactNode {
  return typeof badge === 'number' && badge > max ? `${max}+` : badge;
}

export function IconButton(props: IconButtonProps) {
  const {
    size,
    v,
    tone,
    loading = false,
    round = true,
    badge,
    badgeTone,
    badgeMax = 99,
    badgeTestId,
    pressAnimation,
    asChild = false,
    icon,
    type = 'button',
    disabled = false,
    className,
    style,
    testId,
    'data-testid': dataTestId,
    children,
    ...others
  } = props;
  const { systemStyle, restProps } = extractStyleProps(others);
  const press = usePressAnimation(pressAnimation);
  const inactive = disabled || loading;
  const shared = {
    ...restProps,
    className: cx('vui-icon-button', className),
    style: { ...systemStyle, ...style },
    'data-size': normalizeSize(size, 3),
    'data-variant': pickVariant(v, ICON_BUTTON_VARIANTS, 'soft'),
    'data-tone': normalizeTone(tone, 'neutral'),
    'data-round': round ? 'true' : undefined,
    'data-press-animation': press,
    'data-loading': loading ? 'true' : undefined,
    'aria-busy': loading || undefined,
    'data-testid': testId ?? dataTestId,
  };
  if (asChild) return mergeIntoChild(children, { ...shared, disabled: inactive, 'aria-disabled': inactive || undefined });
  return (
    <button {...shared} type={type} disabled={inactive}>
      {loading ? <Spinner size={1} /> : (icon ?? children)}
      {badge !== undefined && badge !== null && badge !== false && (
        <span className="vui-icon-button-badge" data-tone={normalizeTone(badgeTone, 'danger')} data-testid={badgeTestId}>
          {badgeText(badge, badgeMax)}
        </span>
      )}
    </button>
  );
}

// A square (by default round) button holding one icon, with an optional count badge.
import type { ButtonHTMLAttributes, ReactNode, Ref } from 'react';

import { cx } from '../helpers/cx';
import { mergeIntoChild } from '../helpers/mergeIntoChild';
import { extractStyleProps, type StyleProps } from '../helpers/styleProps';
import { Spinner } from './Spinner';
import { useButtonAttributes, type ButtonStateProps } from './useButtonAttributes';
import { normalizeTone, type ToneProp } from './variants';

export interface IconButtonProps
  extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'color'>, Omit<StyleProps, 'size'>, ButtonStateProps {
  round?: boolean;
  badge?: ReactNode;
  badgeTone?: ToneProp;
  badgeMax?: number;
  badgeTestId?: string;
  asChild?: boolean;
  icon?: ReactNode;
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
  const attributes = useButtonAttributes(
    { size, v, tone, loading, pressAnimation, testId, 'data-testid': dataTestId },
    'soft',
  );
  const inactive = disabled || loading;
  const shared = {
    ...restProps,
    ...attributes,
    className: cx('vui-icon-button', className),
    style: { ...systemStyle, ...style },
    'data-round': round ? 'true' : undefined,
  };
  if (asChild)
    return mergeIntoChild(children, { ...shared, disabled: inactive, 'aria-disabled': inactive || undefined });
  return (
    <button {...shared} type={type} disabled={inactive}>
      {loading ? <Spinner size={1} /> : (icon ?? children)}
      {badge !== undefined && badge !== null && badge !== false && (
        <span
          className="vui-icon-button-badge"
          data-tone={normalizeTone(badgeTone, 'danger')}
          data-testid={badgeTestId}
        >
          {badgeText(badge, badgeMax)}
        </span>
      )}
    </button>
  );
}

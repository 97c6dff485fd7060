// The kit's button: variants, tones, sizes, a loading spinner and the `asChild` mode.
import type { ButtonHTMLAttributes, ReactNode, Ref } from 'react';

import { cx } from '../helpers/cx';
import { mergeIntoChild } from '../helpers/mergeIntoChild';
import { extractStyleProps, type StyleProps } from '../helpers/styleProps';
import { Spinner } from './Spinner';
import { useButtonAttributes, type ButtonStateProps } from './useButtonAttributes';

export type { ButtonVariant, PressAnimation } from './useButtonAttributes';

export interface ButtonProps
  extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'color'>, Omit<StyleProps, 'size'>, ButtonStateProps {
  fullWidth?: boolean;
  leftIcon?: ReactNode;
  rightIcon?: ReactNode;
  asChild?: boolean;
  ref?: Ref<HTMLButtonElement>;
}

export function Button(props: ButtonProps) {
  const {
    size,
    v,
    tone,
    loading = false,
    fullWidth = false,
    leftIcon,
    rightIcon,
    pressAnimation,
    asChild = false,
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
    'solid',
  );
  const inactive = disabled || loading;
  const shared = {
    ...restProps,
    ...attributes,
    className: cx('vui-button', fullWidth && 'vui-button-full', className),
    style: { ...systemStyle, ...style },
  };
  if (asChild)
    return mergeIntoChild(children, { ...shared, disabled: inactive, 'aria-disabled': inactive || undefined });
  return (
    <button {...shared} type={type} disabled={inactive}>
      {loading ? <Spinner size={1} /> : leftIcon}
      <span className="vui-button-label">{children}</span>
      {rightIcon}
    </button>
  );
}

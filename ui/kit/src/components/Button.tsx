// The kit's button: variants, tones, sizes, a loading spinner and the `asChild` mode.
import type { ButtonHTMLAttributes, ReactNode, Ref } from 'react';

import { cx } from '../helpers/cx';
import { mergeIntoChild } from '../helpers/mergeIntoChild';
import { extractStyleProps, type StyleProps } from '../helpers/styleProps';
import { Spinner } from './Spinner';
import { usePressAnimation, type PressAnimation } from './usePressAnimation';
import { normalizeSize, normalizeTone, pickVariant, type Size, type ToneProp } from './variants';

export type ButtonVariant = 'solid' | 'soft' | 'surface' | 'ghost' | 'outline' | 'pad';
const BUTTON_VARIANTS: readonly ButtonVariant[] = ['solid', 'soft', 'surface', 'ghost', 'outline', 'pad'];

export interface ButtonProps
  extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'color'>,
    Omit<StyleProps, 'size'> {
  size?: Size;
  v?: ButtonVariant;
  tone?: ToneProp;
  loading?: boolean;
  fullWidth?: boolean;
  leftIcon?: ReactNode;
  rightIcon?: ReactNode;
  pressAnimation?: PressAnimation;
  asChild?: boolean;
  testId?: string;
  /** A test id set by a component that clones this one (a popover's trigger). */
  'data-testid'?: string;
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
  const press = usePressAnimation(pressAnimation);
  const inactive = disabled || loading;
  const shared = {
    ...restProps,
    className: cx('vui-button', fullWidth && 'vui-button-full', className),
    style: { ...systemStyle, ...style },
    'data-size': normalizeSize(size, 3),
    'data-variant': pickVariant(v, BUTTON_VARIANTS, 'solid'),
    'data-tone': normalizeTone(tone, 'neutral'),
    'data-press-animation': press,
    'data-loading': loading ? 'true' : undefined,
    'aria-busy': loading || undefined,
    'data-testid': testId ?? dataTestId,
  };
  if (asChild) return mergeIntoChild(children, { ...shared, disabled: inactive, 'aria-disabled': inactive || undefined });
  return (
    <button {...shared} type={type} disabled={inactive}>
      {loading ? <Spinner size={1} /> : leftIcon}
      <span className="vui-button-label">{children}</span>
      {rightIcon}
    </button>
  );
}

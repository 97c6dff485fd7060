// The layout box: a flex container taking every style prop.
import type { ElementType, HTMLAttributes, Ref } from 'react';

import { cx } from '../helpers/cx';
import { mergeIntoChild } from '../helpers/mergeIntoChild';
import { extractStyleProps, type StyleProps } from '../helpers/styleProps';

export interface FlexProps extends Omit<HTMLAttributes<HTMLElement>, 'color'>, StyleProps {
  as?: ElementType;
  asChild?: boolean;
  testId?: string;
  /** A test id set by a component that clones this one (a popover's trigger). */
  'data-testid'?: string;
  htmlFor?: string;
  ref?: Ref<HTMLElement>;
}

export function Flex({
  as: As = 'div',
  asChild = false,
  className,
  style,
  testId,
  'data-testid': dataTestId,
  children,
  ...others
}: FlexProps) {
  const { systemStyle, restProps } = extractStyleProps(others);
  const props = {
    ...restProps,
    className: cx('vui-flex', className),
    style: { ...systemStyle, ...style },
    'data-testid': testId ?? dataTestId,
  };
  if (asChild) return mergeIntoChild(children, props);
  return <As {...props}>{children}</As>;
}

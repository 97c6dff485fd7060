// An anchor in the surrounding colour, underlined never, on hover or always.
import type { AnchorHTMLAttributes, Ref } from 'react';

import { cx } from '../helpers/cx';
import { extractStyleProps, type StyleProps } from '../helpers/styleProps';

export interface LinkProps extends Omit<AnchorHTMLAttributes<HTMLAnchorElement>, 'color'>, StyleProps {
  underline?: 'none' | 'hover' | 'always';
  testId?: string;
  ref?: Ref<HTMLAnchorElement>;
}

export function Link({ underline = 'none', className, style, testId, children, ...others }: LinkProps) {
  const { systemStyle, restProps } = extractStyleProps(others);
  return (
    <a
      {...restProps}
      className={cx('vui-link', className)}
      style={{ ...systemStyle, ...style }}
      data-underline={underline}
      data-testid={testId}
    >
      {children}
    </a>
  );
}

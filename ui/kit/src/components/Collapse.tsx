// Shows or hides its content by animating a grid row between 0fr and 1fr.
import type { CSSProperties, ReactNode } from 'react';

import { cx } from '../helpers/cx';

export interface CollapseProps {
  open: boolean;
  animate?: boolean;
  className?: string;
  style?: CSSProperties;
  testId?: string;
  children?: ReactNode;
}

export function Collapse({ open, animate = true, className, style, testId, children }: CollapseProps) {
  return (
    <div
      className={cx('vui-collapse', className)}
      style={style}
      data-state={open ? 'open' : 'closed'}
      data-animate={animate ? 'true' : 'false'}
      data-testid={testId}
    >
      <div className="vui-collapse-content">{children}</div>
    </div>
  );
}

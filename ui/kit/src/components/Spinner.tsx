// A rotating ring showing that something is in progress.
import type { CSSProperties } from 'react';

import { cx } from '../helpers/cx';
import { normalizeSize, type Size } from './variants';

export interface SpinnerProps {
  size?: Size;
  className?: string;
  style?: CSSProperties;
  testId?: string;
}

export function Spinner({ size, className, style, testId }: SpinnerProps) {
  return (
    <span
      className={cx('vui-spinner', className)}
      data-size={normalizeSize(size, 2)}
      data-testid={testId}
      style={style}
      aria-hidden="true"
    />
  );
}

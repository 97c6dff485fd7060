// A message box in a tone, with an icon, an optional title and an action.
import type { HTMLAttributes, ReactNode } from 'react';

import { cx } from '../helpers/cx';
import { extractStyleProps, type StyleProps } from '../helpers/styleProps';
import { toneIcon } from './toneIcon';
import { normalizeTone, type ToneProp } from './variants';

export interface AlertProps extends Omit<HTMLAttributes<HTMLDivElement>, 'color' | 'title'>, StyleProps {
  tone?: ToneProp;
  v?: string;
  title?: ReactNode;
  icon?: ReactNode;
  action?: ReactNode;
  testId?: string;
}

const ALERT_ICON_SIZE = 16;

export function Alert({
  tone,
  v = 'soft',
  title,
  icon,
  action,
  className,
  style,
  testId,
  children,
  ...others
}: AlertProps) {
  const { systemStyle, restProps } = extractStyleProps(others);
  const normalized = normalizeTone(tone, 'info');
  return (
    <div
      role={normalized === 'danger' ? 'alert' : 'status'}
      {...restProps}
      className={cx('vui-alert', className)}
      style={{ ...systemStyle, ...style }}
      data-tone={normalized}
      data-variant={v}
      data-testid={testId}
    >
      <span className="vui-alert-icon">{icon ?? toneIcon(normalized, ALERT_ICON_SIZE)}</span>
      <div className="vui-alert-main">
        {title !== undefined && title !== null && <strong>{title}</strong>}
        {children !== undefined && children !== null && <span>{children}</span>}
      </div>
      {action && <div className="vui-alert-action">{action}</div>}
    </div>
  );
}

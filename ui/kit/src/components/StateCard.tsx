// A card for an empty, loading or failed state: icon and title, description, action.
import type { CSSProperties, ReactNode } from 'react';

import { cx } from '../helpers/cx';
import { Text } from './Text';
import { toneIcon } from './toneIcon';
import { normalizeTone, pickVariant, type ToneProp } from './variants';

export type StateCardVariant = 'soft' | 'surface' | 'outline' | 'ghost';
const STATE_CARD_VARIANTS: readonly StateCardVariant[] = ['soft', 'surface', 'outline', 'ghost'];

export interface StateCardProps {
  tone?: ToneProp;
  v?: StateCardVariant;
  icon?: ReactNode;
  iconTone?: ToneProp;
  title?: ReactNode;
  titleTone?: ToneProp;
  titleFs?: number | string;
  description?: ReactNode;
  descriptionTone?: ToneProp;
  descriptionFs?: number | string;
  action?: ReactNode;
  compact?: boolean;
  className?: string;
  style?: CSSProperties;
  testId?: string;
  children?: ReactNode;
}

const STATE_ICON_SIZE = 16;

export function StateCard({
  tone,
  v,
  icon,
  iconTone,
  title,
  titleTone,
  titleFs,
  description,
  descriptionTone,
  descriptionFs = '13px',
  action,
  compact = false,
  className,
  style,
  testId,
  children,
}: StateCardProps) {
  const normalized = normalizeTone(tone, 'neutral');
  const shownIconTone = iconTone ?? (normalized === 'neutral' ? 'muted' : normalized);
  const hasBody = (description !== undefined && description !== null) || (children !== undefined && children !== null);
  return (
    <div
      className={cx('vui-state-card', className)}
      style={style}
      data-tone={normalized}
      data-variant={pickVariant(v, STATE_CARD_VARIANTS, 'soft')}
      data-compact={compact ? 'true' : undefined}
      data-testid={testId}
    >
      <div className="vui-state-card-main">
        <Text className="vui-icon-text" tone={titleTone} fw={760} fs={titleFs ?? (compact ? '14px' : '15px')}>
          <span className="vui-icon-text-icon" data-tone={shownIconTone}>
            {icon ?? toneIcon(normalized, STATE_ICON_SIZE)}
          </span>
          {title}
        </Text>
        {hasBody && (
          <div className="vui-state-card-body">
            {description !== undefined && description !== null && (
              <Text className="vui-state-card-description" tone={descriptionTone ?? 'muted'} fs={descriptionFs}>
                {description}
              </Text>
            )}
            {children}
          </div>
        )}
      </div>
      {action && <div className="vui-state-card-action">{action}</div>}
    </div>
  );
}

// A panel tinted by the section colour at a chosen opacity.
import type { CSSProperties } from 'react';

import { cx } from '../helpers/cx';
import { Flex, type FlexProps } from './Flex';

export interface SectionProps extends FlexProps {
  sectionColor?: string;
  sectionOpacity?: number | string;
}

export function sectionOpacityValue(opacity: number | string): string {
  if (typeof opacity === 'string') return opacity;
  return opacity <= 1 ? `${opacity * 100}%` : `${opacity}%`;
}

export function Section({ sectionColor, sectionOpacity, className, style, ...props }: SectionProps) {
  const tint: Record<string, string> = {};
  if (sectionColor !== undefined) tint['--vui-section-bg'] = sectionColor;
  if (sectionOpacity !== undefined) tint['--vui-section-opacity'] = sectionOpacityValue(sectionOpacity);
  return (
    <Flex col className={cx('vui-section', className)} style={{ ...(tint as CSSProperties), ...style }} {...props} />
  );
}

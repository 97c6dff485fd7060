// A circle holding a picture or a fallback text.
import { useState, type CSSProperties, type HTMLAttributes } from 'react';

import { cx } from '../helpers/cx';
import { extractStyleProps, type StyleProps } from '../helpers/styleProps';

export interface AvatarProps extends Omit<HTMLAttributes<HTMLSpanElement>, 'color'>, Omit<StyleProps, 'size'> {
  src?: string;
  alt?: string;
  fallback?: string;
  size?: number | string;
  testId?: string;
}

function avatarSize(size: number | string): { dataSize: string; custom?: string } {
  const text = String(size);
  if (/^[1-4]$/.test(text)) return { dataSize: text };
  return { dataSize: 'custom', custom: typeof size === 'number' ? `${size}px` : size };
}

export function Avatar({ src, alt = '', fallback = '?', size = 2, className, style, testId, ...others }: AvatarProps) {
  const { systemStyle, restProps } = extractStyleProps(others);
  const [failedSrc, setFailedSrc] = useState<string | null>(null);
  const { dataSize, custom } = avatarSize(size);
  const showImage = !!src && failedSrc !== src;
  return (
    <span
      {...restProps}
      className={cx('vui-avatar', className)}
      data-size={dataSize}
      data-testid={testId}
      role={alt ? 'img' : undefined}
      aria-label={alt || undefined}
      style={{ ...systemStyle, ...(custom ? ({ '--vui-avatar-size': custom } as CSSProperties) : undefined), ...style }}
    >
      {showImage ? <img className="vui-avatar-image" src={src} alt="" onError={() => setFailedSrc(src)} /> : fallback}
    </span>
  );
}

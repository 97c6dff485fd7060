// A run of text, coloured by its tone.
import type { ElementType, HTMLAttributes, Ref } from 'react';

import { cx } from '../helpers/cx';
import { mergeIntoChild } from '../helpers/mergeIntoChild';
import { extractStyleProps, type StyleProps } from '../helpers/styleProps';
import { normalizeTone, type ToneProp } from './variants';

export interface TextProps extends Omit<HTMLAttributes<HTMLElement>, 'color'>, StyleProps {
  as?: ElementType;
  tone?: ToneProp;
  asChild?: boolean;
  testId?: string;
  /** A test id set by a component that clones this one (a popover's trigger). */
  'data-testid'?: string;
  htmlFor?: string;
  ref?: Ref<HTMLElement>;
}

export function textToneClass(tone: ToneProp | undefined) {
  if (tone === undefined) return undefined;
  return tone === 'muted' ? 'vui-text-muted' : `vui-text-${normalizeTone(tone, 'neutral')}`;
}

export function Text({
  as: As = 'span',
  tone,
  asChild = false,
  className,
  style,
  testId,
  'data-testid': dataTestId,
  children,
  ...others
}: TextProps) {
  const { systemStyle, restProps } = extractStyleProps(others);
  const props = {
    ...restProps,
    className: cx('vui-text', textToneClass(tone), className),
    style: { ...systemStyle, ...style },
    'data-testid': testId ?? dataTestId,
  };
  if (asChild) return mergeIntoChild(children, props);
  return <As {...props}>{children}</As>;
}

// An icon button that copies a text, shows a check mark for a moment and reports by toast.
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { LuCheck, LuCopy } from 'react-icons/lu';

import { cx } from '../helpers/cx';
import { useToast } from '../toast/ToastContext';
import { copyText } from './copyText';
import { IconButton, type IconButtonProps } from './IconButton';

export interface CopyIconButtonProps extends Omit<IconButtonProps, 'onCopy'> {
  /** The text, or a function that builds it at the press, for a text costly to keep current. */
  text: string | (() => string);
  label?: string;
  successMessage?: string;
  errorMessage?: string;
  resetMs?: number;
  onCopied?: () => void;
  onCopyError?: (error: unknown) => void;
}

export function CopyIconButton({
  text,
  label = 'Copy',
  successMessage = 'Copied',
  errorMessage = 'Copy failed',
  resetMs = 1400,
  onCopied,
  onCopyError,
  disabled = false,
  className,
  onClick,
  ...props
}: CopyIconButtonProps) {
  const toast = useToast();
  const [state, setState] = useState<'idle' | 'copying' | 'copied'>('idle');
  const reset = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(reset.current);
    };
  }, []);

  const copy = async (event: MouseEvent<HTMLButtonElement>) => {
    event.stopPropagation();
    onClick?.(event);
    setState('copying');
    try {
      await copyText(typeof text === 'function' ? text() : text);
      if (!mounted.current) return;
      setState('copied');
      clearTimeout(reset.current);
      reset.current = setTimeout(() => setState('idle'), resetMs);
      onCopied?.();
      if (successMessage) toast.success(successMessage);
    } catch (error) {
      if (!mounted.current) return;
      setState('idle');
      onCopyError?.(error);
      if (errorMessage) toast.error(errorMessage);
    }
  };

  return (
    <IconButton
      {...props}
      className={cx('vui-copy-icon-button', className)}
      aria-label={label}
      disabled={disabled || state === 'copying'}
      loading={state === 'copying'}
      icon={state === 'copied' ? <LuCheck size={15} /> : <LuCopy size={15} />}
      onClick={copy}
    />
  );
}

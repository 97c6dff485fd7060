// The one rule by which the forms turn a failure into the text they show.
import { isApiErrorShape } from './client';
import type { AuthFormsCopy } from './copy/types';
import { isKnownAuthErrorCode } from './errorCodes';

export function resolveAuthErrorMessage(
  error: unknown,
  copy: AuthFormsCopy,
  fallback: string = copy.common.error,
): string {
  if (isApiErrorShape(error)) {
    return isKnownAuthErrorCode(error.code) ? copy.errors[error.code] : fallback;
  }
  if (typeof error === 'object' && error !== null && 'message' in error) {
    const { message } = error as { message: unknown };
    if (typeof message === 'string' && message !== '') return message;
  }
  return fallback;
}

// Shows the text of an account failure in a danger alert, or nothing while there is none.
import { Alert } from '@velmora/ui';

import { useAuthFormsCopy } from './copy/useAuthFormsCopy';
import { resolveAuthErrorMessage } from './errorMessage';

export interface AuthErrorAlertProps {
  error: unknown;
  fallback?: string;
}

export function AuthErrorAlert({ error, fallback }: AuthErrorAlertProps) {
  const copy = useAuthFormsCopy();
  if (error === null || error === undefined) return null;
  return <Alert tone="danger">{resolveAuthErrorMessage(error, copy, fallback)}</Alert>;
}

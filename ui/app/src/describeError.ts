// The one rule by which every screen turns a failure into the text it shows.
import { isApiErrorShape, isKnownAuthErrorCode } from '@velmora/auth-forms';

export interface CommonErrorTexts {
  networkError: string;
  genericError: string;
}

export interface AuthErrorTexts {
  errors: Readonly<Record<string, string>>;
}

export function describeError(error: unknown, common: CommonErrorTexts, auth: AuthErrorTexts): string {
  if (isApiErrorShape(error)) {
    if (isKnownAuthErrorCode(error.code)) {
      const text = auth.errors[error.code];
      if (text !== undefined) return text;
    }
    if (error.code === 'network_error' || error.status === 0) return common.networkError;
  }
  return common.genericError;
}

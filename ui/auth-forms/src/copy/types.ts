// The shape of the package's dictionary and of the overrides a host puts over it.
import type { OAuthProvider } from '../client';
import type { AuthErrorCode } from '../errorCodes';

export interface AuthFormsCopy {
  common: { email: string; password: string; error: string; backToLogin: string };
  login: { username: string; submit: string; submitting: string; forgot: string; register: string };
  register: {
    username: string;
    firstName: string;
    lastName: string;
    submit: string;
    submitting: string;
    login: string;
  };
  forgot: { submit: string; submitting: string; sent: string };
  reset: { code: string; newPassword: string; submit: string; submitting: string; success: string };
  verify: { code: string; submit: string; submitting: string; resend: string; resending: string };
  change: {
    currentPassword: string;
    newPassword: string;
    repeatPassword: string;
    submit: string;
    submitting: string;
    mismatch: string;
  };
  oauth: { signInWith: string; providers: Record<OAuthProvider, string> };
  legal: {
    title: string;
    description: string;
    acceptPrefix: string;
    version: string;
    optional: string;
    confirm: string;
    cancel: string;
  };
  errors: Record<AuthErrorCode, string>;
}

export type AuthFormsLocale = 'en' | 'ru';

/** Any subset of keys per section; a section's override is spread over the built-in section. */
export type AuthFormsCopyOverrides = {
  [Section in keyof AuthFormsCopy]?: Partial<AuthFormsCopy[Section]>;
};

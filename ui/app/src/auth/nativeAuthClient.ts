// The forms package's auth client, fulfilled by the native account commands instead of HTTP:
// the page never sees a token. Operations this desktop build does not offer refuse at once.
import type { AuthClient, AuthResult, LoginPayload } from '@velmora/auth-forms';

import { ApiError, invokeAuthCommand } from '../apiError';
import type { AuthMethods, AuthProfile, PasswordResetConfirmRequest } from '../bridge';
import { toLegalAcceptances } from './legalAcceptances';
import { MAKER_SITE_ORIGIN } from './siteOrigin';

function refusal(code: string, message: string): Promise<never> {
  return Promise.reject(new ApiError(501, { code, message }));
}

function emailVerificationRefusal(): Promise<never> {
  return refusal('native_email_verification_unavailable', 'Email verification is not available from this screen.');
}

const routes: AuthClient['routes'] = {
  login: 'native://auth/login',
  register: 'native://auth/register',
  methods: 'native://auth/methods',
  me: 'native://auth/me',
  refresh: 'native://auth/refresh',
  logout: 'native://auth/logout',
  passwordResetRequest: 'native://auth/password-reset/request',
  passwordResetConfirm: 'native://auth/password-reset/confirm',
  emailVerificationCode: 'native://auth/email/verification-code',
  emailConfirm: 'native://auth/email/confirm',
  oauthCallback: (provider) => `native://auth/oauth/${provider}/callback`,
};

export class NativeAuthClient implements AuthClient {
  readonly routes = routes;

  methods(origin?: string): Promise<AuthMethods> {
    if (origin !== undefined && origin !== MAKER_SITE_ORIGIN) {
      return refusal('oauth_origin_not_allowed', 'The authentication origin is not allowed.');
    }
    return invokeAuthCommand('auth_methods');
  }

  me(): Promise<AuthProfile> {
    return invokeAuthCommand('auth_me');
  }

  async login(username: string, password: string, extraPayload?: LoginPayload): Promise<AuthResult> {
    const acceptedLegalDocuments = toLegalAcceptances(extraPayload);
    const user = await invokeAuthCommand('auth_login', {
      request: { username, password, acceptedLegalDocuments },
    });
    return { user };
  }

  register(): Promise<AuthResult> {
    return refusal('native_registration_unavailable', 'Account creation is not available in this desktop build.');
  }

  async refresh(): Promise<AuthResult> {
    return { user: await invokeAuthCommand('auth_refresh') };
  }

  logout(): Promise<null> {
    return invokeAuthCommand('auth_logout');
  }

  requestPasswordReset(email: string): Promise<null> {
    return invokeAuthCommand('auth_password_reset_request', { email });
  }

  confirmPasswordReset(request: PasswordResetConfirmRequest): Promise<null> {
    return invokeAuthCommand('auth_password_reset_confirm', { request });
  }

  sendVerificationCode(): Promise<never> {
    return emailVerificationRefusal();
  }

  confirmEmail(): Promise<never> {
    return emailVerificationRefusal();
  }

  oauthCallback(): Promise<AuthResult> {
    return refusal(
      'native_oauth_callback_owned_by_desktop_shell',
      'OAuth callbacks are handled by the secure desktop transport.',
    );
  }
}

/** The one client of the page, handed to the forms package's provider. */
export const nativeAuthClient = new NativeAuthClient();

// The auth client of the gallery: records every call on the window so the browser test can read
// them, refuses the user name "wrong" and holds the user name "slow" until the test releases it.
import type { AuthClient, AuthResult, OAuthProvider } from '@velmora/auth-forms';

export interface GalleryRecord {
  logins: Array<{ username: string; password: string; payload: Record<string, unknown> }>;
  starts: Array<{ provider: OAuthProvider; clientId: string; next: string }>;
  release?: () => void;
}

declare global {
  interface Window {
    __gallery: GalleryRecord;
  }
}

window.__gallery = { logins: [], starts: [] };

const unused = () => Promise.reject(new Error('Not used by the gallery.'));

export const galleryClient: AuthClient = {
  routes: {
    login: 'gallery://login',
    register: 'gallery://register',
    methods: 'gallery://methods',
    me: 'gallery://me',
    refresh: 'gallery://refresh',
    logout: 'gallery://logout',
    passwordResetRequest: 'gallery://password-reset/request',
    passwordResetConfirm: 'gallery://password-reset/confirm',
    emailVerificationCode: 'gallery://email/verification-code',
    emailConfirm: 'gallery://email/confirm',
    oauthCallback: (provider) => `gallery://oauth/${provider}/callback`,
  },
  login(username, password, payload) {
    window.__gallery.logins.push({ username, password, payload });
    if (username === 'wrong') {
      return Promise.reject({
        name: 'ApiError',
        status: 401,
        code: 'invalid_credentials',
        message: 'Invalid credentials.',
        fields: [],
      });
    }
    const result: AuthResult = { user: { username } };
    if (username !== 'slow') return Promise.resolve(result);
    return new Promise((resolve) => {
      window.__gallery.release = () => resolve(result);
    });
  },
  me: () => Promise.resolve({}),
  methods: unused,
  register: unused,
  refresh: unused,
  logout: unused,
  requestPasswordReset: unused,
  confirmPasswordReset: unused,
  sendVerificationCode: unused,
  confirmEmail: unused,
  oauthCallback: unused,
};

export function recordStart(provider: OAuthProvider, clientId: string, next: string): void {
  window.__gallery.starts.push({ provider, clientId, next });
}

// The contract between the forms package and its host: the auth client it is handed, the sign-in
// methods it reads and the shape by which it recognises an account error.

export const OAUTH_PROVIDERS = ['google', 'github', 'yandex'] as const;
export type OAuthProvider = (typeof OAUTH_PROVIDERS)[number];

/** The signed-in user's profile, with the account service's own keys. */
export type AuthUser = Record<string, unknown>;

export interface AuthResult {
  user: AuthUser;
}

/** The sign-in methods as the forms read them; other keys of the answer are not read. */
export interface AuthMethods {
  allowed_oauth_providers: OAuthProvider[];
  oauth_client_ids: Partial<Record<OAuthProvider, string>>;
  email_password_allowed: boolean;
  [key: string]: unknown;
}

/** Route names of the client's operations; the package itself never reads them. */
export interface AuthRoutes {
  login: string;
  register: string;
  methods: string;
  me: string;
  refresh: string;
  logout: string;
  passwordResetRequest: string;
  passwordResetConfirm: string;
  emailVerificationCode: string;
  emailConfirm: string;
  oauthCallback: (provider: OAuthProvider) => string;
}

export type LoginPayload = Record<string, unknown>;

/** Every operation is asynchronous and rejects with an error value on failure. */
export interface AuthClient {
  routes: AuthRoutes;
  login(username: string, password: string, extraPayload: LoginPayload): Promise<AuthResult>;
  me(): Promise<AuthUser>;
  methods(origin?: string): Promise<AuthMethods>;
  register(request: Record<string, unknown>): Promise<AuthResult>;
  refresh(): Promise<AuthResult>;
  logout(): Promise<unknown>;
  requestPasswordReset(email: string): Promise<unknown>;
  confirmPasswordReset(request: Record<string, unknown>): Promise<unknown>;
  sendVerificationCode(): Promise<unknown>;
  confirmEmail(request: Record<string, unknown>): Promise<unknown>;
  oauthCallback(provider: OAuthProvider, params: Record<string, string>): Promise<AuthResult>;
}

/** What an account error of the host looks like to the package. */
export interface ApiErrorShape {
  name: 'ApiError';
  status: number;
  code: string;
  message: string;
  fields: unknown[];
}

export function isApiErrorShape(value: unknown): value is ApiErrorShape {
  if (typeof value !== 'object' || value === null) return false;
  const error = value as Record<string, unknown>;
  return (
    error.name === 'ApiError' &&
    typeof error.status === 'number' &&
    typeof error.code === 'string' &&
    typeof error.message === 'string' &&
    Array.isArray(error.fields)
  );
}

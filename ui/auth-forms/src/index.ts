// The sign-in forms package: its client contract, hooks, forms, texts and the legal consent step.
export {
  OAUTH_PROVIDERS,
  isApiErrorShape,
  type ApiErrorShape,
  type AuthClient,
  type AuthMethods,
  type AuthResult,
  type AuthRoutes,
  type AuthUser,
  type LoginPayload,
  type OAuthProvider,
} from './client';
export { AuthProvider, type AuthProviderProps } from './AuthProvider';
export { useAuthClient } from './useAuthClient';
export { CURRENT_USER_QUERY_KEY, useCurrentUser } from './useCurrentUser';
export { useLogin, type LoginInput } from './useLogin';
export { AUTH_ERROR_CODES, isKnownAuthErrorCode, type AuthErrorCode } from './errorCodes';
export { resolveAuthErrorMessage } from './errorMessage';
export { authFormsCopyEn } from './copy/en';
export { authFormsCopyRu } from './copy/ru';
export { BUILT_IN_AUTH_FORMS_COPY, mergeAuthFormsCopy } from './copy/mergeCopy';
export { AuthFormsCopyProvider, type AuthFormsCopyProviderProps } from './copy/AuthFormsCopyProvider';
export { useAuthFormsCopy } from './copy/useAuthFormsCopy';
export type { AuthFormsCopy, AuthFormsCopyOverrides, AuthFormsLocale } from './copy/types';
export type { LegalConsentDocument, LegalConsentOptions, LegalConsentStorage } from './legal/types';
export { DEFAULT_LEGAL_CONSENT_STORAGE_KEY, parseLegalConsentRecord, type LegalConsentRecord } from './legal/record';
export { buildLegalConsentPayload } from './legal/payload';
export { buildAuthorizeUrl, type AuthorizeUrlOptions, type OAuthStateRecord } from './oauth/authorizeUrl';
export { sanitizeReturnPath } from './oauth/returnPath';
export { LoginForm, type LoginFormProps } from './LoginForm';
export { AuthErrorAlert, type AuthErrorAlertProps } from './AuthErrorAlert';
export { OAuthButtons, type OAuthButtonsProps } from './oauth/OAuthButtons';
export { OAuthProviderButton } from './oauth/OAuthProviderButton';
export type {
  Authorize,
  AuthorizeHandler,
  OAuthButtonComponentProps,
  OAuthButtonsOptions,
  OAuthButtonsPlacement,
} from './oauth/oauthOptions';
export { useLegalConsent, type LegalConsent } from './legal/useLegalConsent';
export { LegalConsentDialog, type LegalConsentDialogProps } from './legal/LegalConsentDialog';

// The account data the sign-in screen reads besides the current user: the sign-in methods and
// the legal documents of the interface language. Neither is retried by itself.
import { useQuery } from '@tanstack/react-query';

import { authCommands } from './authCommands';
import { nativeAuthClient } from './nativeAuthClient';

export const AUTH_METHODS_QUERY_KEY = ['auth-methods', 'native-browser-origin'] as const;

export function useAuthMethods() {
  return useQuery({
    queryKey: AUTH_METHODS_QUERY_KEY,
    queryFn: () => nativeAuthClient.methods(),
  });
}

/** Documents come in Russian or English only; each interface language keeps its own entry. */
export function useLegalDocuments(locale: string, documentLanguage: 'en' | 'ru') {
  return useQuery({
    queryKey: ['auth-legal-documents', locale],
    queryFn: () => authCommands.legalDocuments(documentLanguage),
  });
}

// The signed-in user, fetched through the client's `me` and cached by the query library.
import { useQuery } from '@tanstack/react-query';

import type { AuthUser } from './client';
import { useAuthClient } from './useAuthClient';

export const CURRENT_USER_QUERY_KEY = ['velmora-auth', 'current-user'] as const;
export const CURRENT_USER_STALE_MS = 30_000;

export function useCurrentUser() {
  const client = useAuthClient();
  return useQuery<AuthUser | null>({
    queryKey: CURRENT_USER_QUERY_KEY,
    queryFn: () => client.me(),
    retry: false,
    staleTime: CURRENT_USER_STALE_MS,
  });
}

// Keeps the cached current user in step with the account state the native side reports.
import type { QueryClient } from '@tanstack/react-query';
import { CURRENT_USER_QUERY_KEY } from '@velmora/auth-forms';

import type { AuthSnapshot } from '../bridge';

export function applyAuthSnapshot(queryClient: QueryClient, snapshot: AuthSnapshot): void {
  if (snapshot.phase === 'authenticated' && snapshot.profile) {
    queryClient.setQueryData(CURRENT_USER_QUERY_KEY, snapshot.profile);
  } else if (snapshot.phase === 'signedOut' || snapshot.phase === 'error') {
    queryClient.setQueryData(CURRENT_USER_QUERY_KEY, null);
  }
}

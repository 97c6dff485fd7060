// Sign-out: on success the card shows at once, without waiting for "auth:changed".
import { useMutation, useQueryClient } from '@tanstack/react-query';

import { applyAuthSnapshot } from './applyAuthSnapshot';
import { nativeAuthClient } from './nativeAuthClient';

export function useSignOut() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: () => nativeAuthClient.logout(),
    onSuccess: () => applyAuthSnapshot(queryClient, { phase: 'signedOut', profile: null }),
  });
}

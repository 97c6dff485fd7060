// Password sign-in through the client; the answer's user becomes the cached current user.
import { useMutation, useQueryClient } from '@tanstack/react-query';

import type { AuthResult, LoginPayload } from './client';
import { useAuthClient } from './useAuthClient';
import { CURRENT_USER_QUERY_KEY } from './useCurrentUser';

export interface LoginInput {
  username: string;
  password: string;
  extraPayload: LoginPayload;
}

export function useLogin() {
  const client = useAuthClient();
  const queryClient = useQueryClient();
  return useMutation<AuthResult, unknown, LoginInput>({
    mutationFn: ({ username, password, extraPayload }) => client.login(username, password, extraPayload),
    onSuccess: (result) => {
      queryClient.setQueryData(CURRENT_USER_QUERY_KEY, result.user);
    },
  });
}

// The client of the nearest AuthProvider; rendering outside one is a programming error.
import { useContext } from 'react';

import { AuthClientContext } from './authClientContext';
import type { AuthClient } from './client';

export function useAuthClient(): AuthClient {
  const client = useContext(AuthClientContext);
  if (!client) throw new Error('AuthProvider is missing.');
  return client;
}

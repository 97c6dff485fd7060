// Hands the host's auth client to the package's hooks and components.
import type { ReactNode } from 'react';

import type { AuthClient } from './client';
import { AuthClientContext } from './authClientContext';

export interface AuthProviderProps {
  client: AuthClient;
  children?: ReactNode;
}

export function AuthProvider({ client, children }: AuthProviderProps) {
  return <AuthClientContext.Provider value={client}>{children}</AuthClientContext.Provider>;
}

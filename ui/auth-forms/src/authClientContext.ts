// The context that carries the auth client from AuthProvider to useAuthClient.
import { createContext } from 'react';

import type { AuthClient } from './client';

export const AuthClientContext = createContext<AuthClient | null>(null);

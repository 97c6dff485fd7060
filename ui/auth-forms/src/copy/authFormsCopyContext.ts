// The context that carries the effective dictionary; outside any provider, English applies.
import { createContext } from 'react';

import { authFormsCopyEn } from './en';
import type { AuthFormsCopy } from './types';

export const AuthFormsCopyContext = createContext<AuthFormsCopy>(authFormsCopyEn);

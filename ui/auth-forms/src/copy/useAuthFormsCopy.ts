// The effective dictionary of the nearest AuthFormsCopyProvider.
import { useContext } from 'react';

import { AuthFormsCopyContext } from './authFormsCopyContext';
import type { AuthFormsCopy } from './types';

export function useAuthFormsCopy(): AuthFormsCopy {
  return useContext(AuthFormsCopyContext);
}

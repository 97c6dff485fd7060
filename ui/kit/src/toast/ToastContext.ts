// What `useToast` gives: push a toast by tone, dismiss one, clear them all.
import { createContext, useContext } from 'react';

import type { ToastRequest, ToastTone } from './toastTypes';

export interface ToastApi {
  push: (request: ToastRequest, tone?: ToastTone) => number;
  success: (request: ToastRequest) => number;
  error: (request: ToastRequest) => number;
  warning: (request: ToastRequest) => number;
  info: (request: ToastRequest) => number;
  dismiss: (id: number) => void;
  clear: () => void;
}

export const TOAST_PROVIDER_MISSING = 'useToast must be used inside ToastProvider';

export const ToastContext = createContext<ToastApi | null>(null);

export function useToast(): ToastApi {
  const api = useContext(ToastContext);
  if (!api) throw new Error(TOAST_PROVIDER_MISSING);
  return api;
}

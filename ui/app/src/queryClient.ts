// The page's one query client: nothing is retried and queries stay fresh for 30 s.
import { QueryClient } from '@tanstack/react-query';

export const QUERY_STALE_MS = 30_000;

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: false, staleTime: QUERY_STALE_MS },
      mutations: { retry: false },
    },
  });
}

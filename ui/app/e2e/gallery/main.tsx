// Entry of the sign-in forms gallery.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import { AppI18nProvider } from '../../src/i18n';
import { FormsGallery } from './FormsGallery';
import './gallery.css';

const queryClient = new QueryClient({
  defaultOptions: { queries: { retry: false }, mutations: { retry: false } },
});

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <QueryClientProvider client={queryClient}>
      <AppI18nProvider>
        <FormsGallery />
      </AppI18nProvider>
    </QueryClientProvider>
  </StrictMode>,
);

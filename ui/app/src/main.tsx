// Entry of the page: diagnostics first, then the query client, then rendering into #root.
import { QueryClientProvider } from '@tanstack/react-query';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import { AppRoot } from './AppRoot';
import { installRendererDiagnostics } from './diagnostics';
import { AppI18nProvider } from './i18n';
import { createQueryClient } from './queryClient';
// After the kit's stylesheet, which the kit's components bring in.
import './styles.css';

installRendererDiagnostics();

const queryClient = createQueryClient();

const root = document.getElementById('root');
if (!root) throw new Error('Application root is missing');

createRoot(root).render(
  <StrictMode>
    <QueryClientProvider client={queryClient}>
      <AppI18nProvider>
        <AppRoot />
      </AppI18nProvider>
    </QueryClientProvider>
  </StrictMode>,
);

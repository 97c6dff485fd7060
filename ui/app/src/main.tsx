// Entry of the page: diagnostics first, then the query client, then rendering into #root.
import { QueryClientProvider } from '@tanstack/react-query';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import { App } from './App';
import { installRendererDiagnostics } from './diagnostics';
import { createQueryClient } from './queryClient';
import './styles.css';

installRendererDiagnostics();

const queryClient = createQueryClient();

const root = document.getElementById('root');
if (!root) throw new Error('Application root is missing');

createRoot(root).render(
  <StrictMode>
    <QueryClientProvider client={queryClient}>
      <App />
    </QueryClientProvider>
  </StrictMode>,
);

// Builds the sign-in forms gallery that the browser tests load: a test page only, never shipped.
// Paths are relative to the app folder the build runs in.
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

export default defineConfig({
  root: 'e2e/gallery',
  plugins: [react()],
  build: {
    target: 'es2022',
    assetsInlineLimit: 0,
    outDir: '../../../test-results/gallery',
    emptyOutDir: true,
  },
});

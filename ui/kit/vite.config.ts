// Unit tests of the kit in jsdom, and the gallery page the browser tests load.
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [react()],
  root: 'gallery',
  build: { target: 'es2022', assetsInlineLimit: 0 },
  test: {
    root: '.',
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/testing/animationEvent.ts', 'src/testing/setup.ts'],
    // The first render of a file warms React up; on a loaded machine that alone can take seconds.
    testTimeout: 20_000,
    // The token test reads the stylesheet's text.
    css: { include: [/tokens\.css/] },
  },
});

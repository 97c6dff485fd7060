// The test files of one worker share their environment (`isolate: false`, which saves setting up
// jsdom for every file): each file ends by taking away what it left there (rendered trees, the
// page's storage, fake timers), so that the next one starts as in a fresh environment.
import { cleanup } from '@testing-library/react';
import { afterAll, vi } from 'vitest';

afterAll(() => {
  cleanup();
  document.body.innerHTML = '';
  localStorage.clear();
  sessionStorage.clear();
  vi.useRealTimers();
});

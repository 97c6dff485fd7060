// Unmounts what a test rendered, so every test starts from an empty document, and gives elements
// a small on-screen box: jsdom lays nothing out, and floating content shows only beside a
// trigger that is on screen.
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

afterEach(cleanup);

HTMLElement.prototype.getBoundingClientRect = function boundingBox() {
  return DOMRect.fromRect({ x: 10, y: 10, width: 100, height: 20 });
};

import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { App } from './App';

afterEach(() => {
  cleanup();
  delete window.__PARLUNE_BRIDGE__;
});

function bridgeAnswering(answer: () => Promise<unknown>) {
  window.__PARLUNE_BRIDGE__ = {
    invoke: answer,
    registerCallback: () => 1,
    unregisterCallback: () => undefined,
  };
}

describe('App', () => {
  it('shows the title and the log path from the native side', async () => {
    bridgeAnswering(async () => '/home/u/.local/share/com.velmora.parlune/logs/velmora-parlune.log');
    render(<App />);
    expect(screen.getByRole('heading', { name: 'Velmora Parlune' })).toBeTruthy();
    expect(screen.getByTestId('log-path').textContent).toBe('Loading diagnostics log path…');
    expect(
      await screen.findByText('/home/u/.local/share/com.velmora.parlune/logs/velmora-parlune.log'),
    ).toBeTruthy();
  });

  it('says the path is unavailable when the command fails', async () => {
    bridgeAnswering(() => Promise.reject('Diagnostics are not available to the current window'));
    render(<App />);
    expect(await screen.findByText('Diagnostics log path is unavailable.')).toBeTruthy();
  });
});

import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { AppI18nProvider } from '../i18n';
import { installBridge, type FakeBridge } from '../testing/fakeBridge';
import { UpdateCard } from './UpdateCard';
import { useUpdateOffer } from './useUpdateOffer';

function Harness() {
  const offer = useUpdateOffer(
    'Something went wrong. Please try again.',
    () => 'Something went wrong. Please try again.',
  );
  return <UpdateCard {...offer} />;
}

let finishInstall: ((value: unknown) => void) | null = null;
let failInstall: ((value: unknown) => void) | null = null;

function setUp(): FakeBridge {
  return installBridge(async (command) => {
    if (command.startsWith('plugin:event|')) return undefined;
    if (command !== 'install_app_update') throw `unexpected ${command}`;
    return new Promise((resolve, reject) => {
      finishInstall = resolve;
      failInstall = reject;
    });
  });
}

async function mount(bridge: FakeBridge) {
  render(
    <AppI18nProvider>
      <Harness />
    </AppI18nProvider>,
  );
  await waitFor(() => expect(bridge.calls.filter((call) => call.command === 'plugin:event|listen')).toHaveLength(3));
}

const offered = { available: true, currentVersion: '0.1.4', version: '0.2.0', notes: null };

afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe('UpdateCard', () => {
  it('appears only for an available update and names its version, or the current one', async () => {
    const bridge = setUp();
    await mount(bridge);
    expect(screen.queryByRole('button', { name: 'Install' })).toBeNull();
    act(() => bridge.emit('update:available', { ...offered, available: false }));
    expect(screen.queryByRole('button', { name: 'Install' })).toBeNull();
    act(() => bridge.emit('update:available', offered));
    expect(screen.getByText('Update 0.2.0 is ready')).toBeTruthy();
    expect(screen.getByText('Signed by Velmora and ready to install')).toBeTruthy();
    act(() => bridge.emit('update:available', { ...offered, version: null }));
    expect(screen.getByText('Update 0.1.4 is ready')).toBeTruthy();
  });

  it('installs once however often it is pressed, shows progress, and recovers from a failure', async () => {
    const bridge = setUp();
    await mount(bridge);
    act(() => bridge.emit('update:available', offered));
    const button = screen.getByRole('button', { name: 'Install' });
    fireEvent.click(button);
    fireEvent.click(button);
    expect(bridge.calls.filter((call) => call.command === 'install_app_update')).toHaveLength(1);
    expect(screen.getByText('Downloading… 0%')).toBeTruthy();
    act(() => bridge.emit('update:progress', { downloadedBytes: 50, totalBytes: 100, percent: 50 }));
    expect(screen.getByText('Downloading… 50%')).toBeTruthy();
    act(() => bridge.emit('update:progress', { downloadedBytes: 60, totalBytes: null, percent: null }));
    expect(screen.getByText('Signed by Velmora and ready to install')).toBeTruthy();

    await act(async () => failInstall?.('The update signature is invalid.'));
    expect(screen.getByText('Something went wrong. Please try again.')).toBeTruthy();
    act(() => bridge.emit('update:progress', { downloadedBytes: 70, totalBytes: 100, percent: 70 }));
    expect(screen.getByText('Something went wrong. Please try again.')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Install' }));
    expect(screen.getByText('Downloading… 0%')).toBeTruthy();
    expect(bridge.calls.filter((call) => call.command === 'install_app_update')).toHaveLength(2);
    await act(async () => finishInstall?.(null));
  });
});

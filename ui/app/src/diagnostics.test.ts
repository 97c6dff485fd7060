import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installBridge, type FakeBridge } from './testing/fakeBridge';

const LOG_PATH = '/home/u/.local/share/com.velmora.parlune/logs/velmora-parlune.log';

// A fresh module per test: the fallback is shown at most once per page load.
async function freshDiagnostics() {
  vi.resetModules();
  const { installRendererDiagnostics } = await import('./diagnostics');
  const target = new EventTarget();
  installRendererDiagnostics(target as unknown as Window);
  return target;
}

function settle() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

function renderedLog(bridge: FakeBridge) {
  return bridge.calls
    .filter((call) => call.command === 'diagnostics_log_renderer')
    .map((call) => (call.args as { event: unknown }).event);
}

function errorEvent(init: ErrorEventInit) {
  return new ErrorEvent('error', init);
}

function rejection(reason: unknown) {
  return Object.assign(new Event('unhandledrejection'), { reason });
}

let bridge: FakeBridge;
beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  bridge = installBridge(async (command) => (command === 'diagnostics_log_path' ? LOG_PATH : null));
});

afterEach(async () => {
  // Lets the fallback timers of this test run before the next test's page.
  await settle();
  await settle();
  delete window.__PARLUNE_BRIDGE__;
  document.body.innerHTML = '';
});

describe('start-up record', () => {
  it('is the first record the native log receives', async () => {
    await freshDiagnostics();
    expect(bridge.calls[0]).toEqual({
      command: 'diagnostics_log_renderer',
      args: { event: { level: 'info', message: 'Renderer bootstrap began' } },
    });
  });
});

describe('uncaught errors', () => {
  it.each<[string, ErrorEventInit, Record<string, unknown>]>([
    [
      'with every detail',
      { message: 'Boom', filename: 'app://localhost/assets/index.js', lineno: 12, colno: 7 },
      { level: 'error', message: 'Boom', source: 'app://localhost/assets/index.js', line: 12, column: 7 },
    ],
    [
      'without a message, file, line or column',
      { message: '', lineno: 0, colno: 0 },
      {
        level: 'error',
        message: 'Uncaught renderer error',
      },
    ],
    [
      'with line 0 and a column',
      { message: 'Boom', lineno: 0, colno: 3 },
      {
        level: 'error',
        message: 'Boom',
        column: 3,
      },
    ],
  ])('are logged %s', async (_, init, expected) => {
    const target = await freshDiagnostics();
    target.dispatchEvent(errorEvent(init));
    expect(renderedLog(bridge).at(-1)).toEqual(expected);
  });

  it('carry the stack of their error object', async () => {
    const target = await freshDiagnostics();
    const error = new Error('Boom');
    target.dispatchEvent(errorEvent({ message: 'Boom', error }));
    expect(renderedLog(bridge).at(-1)).toEqual({ level: 'error', message: 'Boom', stack: error.stack });
  });
});

describe('unhandled rejections', () => {
  it('log an error with its message and stack', async () => {
    const target = await freshDiagnostics();
    const error = new Error('Lost');
    target.dispatchEvent(rejection(error));
    expect(renderedLog(bridge).at(-1)).toEqual({ level: 'error', message: 'Lost', stack: error.stack });
    await settle();
    expect(document.querySelector('.fatal-bootstrap p')?.textContent).toBe('Lost');
  });

  it('log a plain reason as text without a stack', async () => {
    const target = await freshDiagnostics();
    target.dispatchEvent(rejection('Window refused'));
    expect(renderedLog(bridge).at(-1)).toEqual({ level: 'error', message: 'Window refused' });
    await settle();
    expect(document.querySelector('.fatal-bootstrap p')?.textContent).toBe('Unhandled renderer rejection');
  });
});

describe('the fallback screen', () => {
  it('shows once, with the message and then the log path', async () => {
    let answerPath: (path: string) => void = () => undefined;
    installBridge((command) =>
      command === 'diagnostics_log_path' ? new Promise((resolve) => (answerPath = resolve)) : Promise.resolve(null),
    );
    const target = await freshDiagnostics();
    target.dispatchEvent(errorEvent({ message: 'First failure' }));
    target.dispatchEvent(errorEvent({ message: 'Second failure' }));
    await settle();
    const sections = document.querySelectorAll('#root > section.fatal-bootstrap[role="alert"]');
    expect(sections).toHaveLength(1);
    const texts = [...sections[0]!.children].map((child) => [child.tagName, child.textContent]);
    expect(texts).toEqual([
      ['H1', 'Velmora Parlune could not start'],
      ['P', 'First failure'],
      ['P', 'Press F12 or Ctrl+Shift+I to open DevTools.'],
      ['CODE', 'Loading diagnostics log path…'],
    ]);
    answerPath(LOG_PATH);
    await settle();
    expect(document.querySelector('.fatal-bootstrap code')?.textContent).toBe(LOG_PATH);

    // A later failure, even with the fallback removed, never shows it again.
    document.getElementById('root')!.replaceChildren();
    target.dispatchEvent(errorEvent({ message: 'Third failure' }));
    await settle();
    expect(document.querySelector('.fatal-bootstrap')).toBeNull();
  });

  it('says when the log path is unavailable', async () => {
    installBridge(async (command) => {
      if (command === 'diagnostics_log_path') throw 'Diagnostics are not available to the current window';
      return null;
    });
    const target = await freshDiagnostics();
    target.dispatchEvent(errorEvent({ message: 'Boom' }));
    await settle();
    await settle();
    expect(document.querySelector('.fatal-bootstrap code')?.textContent).toBe('Diagnostics log path is unavailable.');
  });

  it('leaves a rendered interface alone, and waits for a render under way', async () => {
    const target = await freshDiagnostics();
    target.dispatchEvent(errorEvent({ message: 'Late failure' }));
    // The render finishes within the same task as the error.
    document.getElementById('root')!.innerHTML = '<main class="app-shell"></main>';
    await settle();
    expect(document.querySelector('.fatal-bootstrap')).toBeNull();
    expect(document.querySelector('.app-shell')).not.toBeNull();
    expect(renderedLog(bridge).at(-1)).toEqual({ level: 'error', message: 'Late failure' });
  });

  it('does nothing without a root element', async () => {
    document.body.innerHTML = '';
    const target = await freshDiagnostics();
    target.dispatchEvent(errorEvent({ message: 'Application root is missing' }));
    await settle();
    expect(document.body.innerHTML).toBe('');
  });
});

describe('developer-tools shortcut', () => {
  it.each<[string, KeyboardEventInit, boolean]>([
    ['F12', { key: 'F12' }, true],
    ['Ctrl+Shift+I', { key: 'I', ctrlKey: true, shiftKey: true }, true],
    ['Ctrl+Shift+i', { key: 'i', ctrlKey: true, shiftKey: true }, true],
    ['Meta+Alt+I', { key: 'I', metaKey: true, altKey: true }, true],
    ['Ctrl+I', { key: 'I', ctrlKey: true }, false],
    ['Shift+I', { key: 'I', shiftKey: true }, false],
    ['Meta+I', { key: 'i', metaKey: true }, false],
    ['Ctrl+Shift+J', { key: 'J', ctrlKey: true, shiftKey: true }, false],
  ])('%s opens the developer tools: %s', async (_, init, opens) => {
    const target = await freshDiagnostics();
    const event = new KeyboardEvent('keydown', { ...init, cancelable: true });
    target.dispatchEvent(event);
    const opened = bridge.calls.filter((call) => call.command === 'diagnostics_open_devtools');
    expect(opened).toHaveLength(opens ? 1 : 0);
    expect(event.defaultPrevented).toBe(opens);
  });
});

// The screen shown when the interface never rendered. Built with plain document operations,
// outside React and the dictionaries, so it still works when those are what failed.
import { invokeCommand } from './bridge';

let shown = false;

function paragraph(text: string): HTMLParagraphElement {
  const element = document.createElement('p');
  element.textContent = text;
  return element;
}

function render(root: HTMLElement, message: string): void {
  const section = document.createElement('section');
  section.className = 'fatal-bootstrap';
  section.setAttribute('role', 'alert');
  const heading = document.createElement('h1');
  heading.textContent = 'Velmora Parlune could not start';
  const logPath = document.createElement('code');
  logPath.textContent = 'Loading diagnostics log path…';
  section.append(heading, paragraph(message), paragraph('Press F12 or Ctrl+Shift+I to open DevTools.'), logPath);
  root.replaceChildren(section);
  invokeCommand('diagnostics_log_path').then(
    (path) => {
      logPath.textContent = path;
    },
    () => {
      logPath.textContent = 'Diagnostics log path is unavailable.';
    },
  );
}

/**
 * Shows the fallback once per page load, unless the interface rendered. The check waits for a
 * 0 ms timer so that a render under way finishes first.
 */
export function showFatalBootstrap(message: string): void {
  setTimeout(() => {
    const root = document.getElementById('root');
    if (root === null || root.childElementCount > 0 || shown) return;
    shown = true;
    render(root, message);
  }, 0);
}

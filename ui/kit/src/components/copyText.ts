// Copies a text to the clipboard: the clipboard interface when the page has it, else a hidden
// text area and the document's copy command.
export const CLIPBOARD_COPY_FAILED = 'Clipboard copy failed';

export async function copyText(text: string): Promise<void> {
  if (typeof navigator !== 'undefined' && navigator.clipboard?.writeText) {
    await navigator.clipboard.writeText(text);
    return;
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.readOnly = true;
  area.setAttribute('aria-hidden', 'true');
  Object.assign(area.style, { position: 'fixed', top: '-9999px', left: '-9999px' });
  document.body.append(area);
  try {
    area.select();
    if (!document.execCommand('copy')) throw new Error(CLIPBOARD_COPY_FAILED);
  } finally {
    area.remove();
  }
}

// Which elements inside a container take keyboard focus, in document order.
const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'textarea:not([disabled])',
  'input:not([disabled])',
  'select:not([disabled])',
  '[contenteditable="true"]',
  '[tabindex]:not([tabindex="-1"])',
].join(', ');

function isHidden(element: HTMLElement): boolean {
  if (element.closest('[hidden]') || (element instanceof HTMLInputElement && element.type === 'hidden')) return true;
  const style = element.ownerDocument.defaultView?.getComputedStyle(element);
  return style?.display === 'none' || style?.visibility === 'hidden';
}

export function focusableElements(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) =>
      !isHidden(element) &&
      element.getAttribute('aria-hidden') !== 'true' &&
      element.getAttribute('aria-disabled') !== 'true' &&
      !element.closest('[inert]'),
  );
}

/** An event object whose default the handler may prevent, as given to `onOpenAutoFocus`. */
export interface AutoFocusEvent {
  preventDefault: () => void;
  readonly defaultPrevented: boolean;
}

export function createAutoFocusEvent(): AutoFocusEvent {
  let prevented = false;
  return {
    preventDefault: () => {
      prevented = true;
    },
    get defaultPrevented() {
      return prevented;
    },
  };
}

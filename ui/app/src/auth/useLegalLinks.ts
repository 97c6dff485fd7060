// Opens links to the maker's legal pages in the system browser through the native side, for the
// life of the component; `onError` changing registers anew. Other links are left alone.
import { useEffect } from 'react';

import { authCommands } from './authCommands';
import { isLegalDocumentUrl } from './legalDocumentUrl';

export function useLegalLinks(onError: (error: unknown) => void): void {
  useEffect(() => {
    function onClick(event: MouseEvent) {
      if (event.defaultPrevented || !(event.target instanceof Element)) return;
      const link = event.target.closest("a[target='_blank'][href]");
      if (!(link instanceof HTMLAnchorElement) || !isLegalDocumentUrl(link.href)) return;
      event.preventDefault();
      authCommands.openLegalDocument(link.href).catch(onError);
    }
    document.addEventListener('click', onClick);
    return () => document.removeEventListener('click', onClick);
  }, [onError]);
}

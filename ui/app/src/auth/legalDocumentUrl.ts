// Where a legal document is read on the maker's site, and which links the page hands to the
// native side to open in the browser.
import type { LegalDocument } from '../bridge';
import { MAKER_SITE_HOST, MAKER_SITE_ORIGIN } from './siteOrigin';

const SLUG_PATTERN = /^[a-z0-9-]{1,128}$/;

export function legalDocumentUrl(document: Pick<LegalDocument, 'documentSlug' | 'language'>): string {
  const prefix = document.language === 'ru' ? '/ru' : '';
  return `${MAKER_SITE_ORIGIN}${prefix}/legal/${document.documentSlug}`;
}

/** Whether an address is a legal page of the maker's site: https, no port, query or fragment. */
export function isLegalDocumentUrl(address: string): boolean {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  // The parser drops an empty query or fragment, so the raw text is checked for their marks.
  if (address.includes('?') || address.includes('#')) return false;
  if (
    url.protocol !== 'https:' ||
    url.hostname !== MAKER_SITE_HOST ||
    url.port !== '' ||
    url.username !== '' ||
    url.password !== ''
  ) {
    return false;
  }
  const segments = url.pathname.split('/').filter((segment) => segment !== '');
  const [first, second, third] = segments;
  if (segments.length === 2 && first === 'legal') return SLUG_PATTERN.test(second ?? '');
  if (segments.length === 3 && first === 'ru' && second === 'legal') {
    return SLUG_PATTERN.test(third ?? '');
  }
  return false;
}

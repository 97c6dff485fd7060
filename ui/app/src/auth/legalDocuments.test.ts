import { describe, expect, it } from 'vitest';

import { toLegalAcceptances } from './legalAcceptances';
import { isLegalDocumentUrl, legalDocumentUrl } from './legalDocumentUrl';

describe('toLegalAcceptances', () => {
  const item = { document_slug: 'terms', version: '1', language: 'en' };
  const INVALID = 'The legal consent payload is invalid.';
  const UNSUPPORTED = 'The authentication payload contains unsupported fields.';

  it.each<[string, unknown, unknown]>([
    ['no payload', undefined, []],
    ['an empty payload', {}, []],
    ['an empty list', { accepted_legal_documents: [] }, []],
    [
      '16 items',
      { accepted_legal_documents: Array(16).fill(item) },
      Array(16).fill({
        documentSlug: 'terms',
        version: '1',
        language: 'en',
      }),
    ],
    [
      'a version of 64 characters',
      { accepted_legal_documents: [{ ...item, version: 'v'.repeat(64) }] },
      [{ documentSlug: 'terms', version: 'v'.repeat(64), language: 'en' }],
    ],
  ])('reads %s', (_, payload, expected) => {
    expect(toLegalAcceptances(payload)).toEqual(expected);
  });

  it.each<[string, unknown, string]>([
    ['another top-level key', { accepted_legal_documents: [], next: '/' }, UNSUPPORTED],
    ['a list as payload', [item], UNSUPPORTED],
    ['17 items', { accepted_legal_documents: Array(17).fill(item) }, INVALID],
    ['not a list', { accepted_legal_documents: item }, INVALID],
    ['null in place of the list', { accepted_legal_documents: null }, INVALID],
    ['an item with a fourth key', { accepted_legal_documents: [{ ...item, title: 'Terms' }] }, INVALID],
    ['an item without its language', { accepted_legal_documents: [{ document_slug: 'terms', version: '1' }] }, INVALID],
    ['an empty version', { accepted_legal_documents: [{ ...item, version: '' }] }, INVALID],
    ['a blank version', { accepted_legal_documents: [{ ...item, version: '  ' }] }, INVALID],
    ['a version of 65 characters', { accepted_legal_documents: [{ ...item, version: 'v'.repeat(65) }] }, INVALID],
    ['the language "de"', { accepted_legal_documents: [{ ...item, language: 'de' }] }, INVALID],
    ['an upper-case slug', { accepted_legal_documents: [{ ...item, document_slug: 'Terms' }] }, INVALID],
    ['a slug of 129 characters', { accepted_legal_documents: [{ ...item, document_slug: 'a'.repeat(129) }] }, INVALID],
    ['a null item', { accepted_legal_documents: [null] }, INVALID],
    ['an item as a list', { accepted_legal_documents: [['terms', '1', 'en']] }, INVALID],
  ])('refuses %s', (_, payload, message) => {
    expect(() => toLegalAcceptances(payload)).toThrow(
      expect.objectContaining({ status: 400, code: 'invalid_native_request', message }),
    );
  });
});

describe('legal document links', () => {
  it.each([
    [{ documentSlug: 'privacy-policy', language: 'ru' }, 'https://account.velmora.com/ru/legal/privacy-policy'],
    [{ documentSlug: 'terms', language: 'en' }, 'https://account.velmora.com/legal/terms'],
  ])('%o is read at %s', (document, url) => {
    expect(legalDocumentUrl(document)).toBe(url);
    expect(isLegalDocumentUrl(url)).toBe(true);
  });

  it.each<[string, boolean]>([
    ['https://ACCOUNT.velmora.com/legal/terms', true],
    ['https://account.velmora.com//legal//terms', true],
    ['https://account.velmora.com/legal/terms?lang=en', false],
    ['https://account.velmora.com/legal/terms?', false],
    ['https://account.velmora.com/legal/terms#top', false],
    ['https://account.velmora.com/legal/terms#', false],
    ['https://account.velmora.com:8443/legal/terms', false],
    ['https://user:pw@account.velmora.com/legal/terms', false],
    ['http://account.velmora.com/legal/terms', false],
    ['https://www.account.velmora.com/legal/terms', false],
    ['https://velmora.example/legal/terms', false],
    ['https://account.velmora.com/legal', false],
    ['https://account.velmora.com/ru/legal', false],
    ['https://account.velmora.com/de/legal/terms', false],
    ['https://account.velmora.com/legal/terms/more', false],
    ['https://account.velmora.com/legal/Terms', false],
    ['https://account.velmora.com/legal/te%72ms', false],
    ['not a url', false],
  ])('%s is a legal page: %s', (address, expected) => {
    expect(isLegalDocumentUrl(address)).toBe(expected);
  });
});

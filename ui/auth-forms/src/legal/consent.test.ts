import { afterEach, describe, expect, it } from 'vitest';

import { buildLegalConsentPayload } from './payload';
import {
  DEFAULT_LEGAL_CONSENT_STORAGE_KEY,
  parseLegalConsentRecord,
  readLegalConsentRecord,
  writeLegalConsentRecord,
} from './record';
import { allRequiredChecked, chosenDocuments, planConsentRequest, toggleConsentDocument } from './consentState';
import type { LegalConsentDocument, LegalConsentOptions } from './types';

const terms: LegalConsentDocument = {
  id: 'terms',
  title: 'Terms',
  version: '2',
  href: 'https://example.test/legal/terms',
  acceptance: { document_slug: 'terms', version: '2', language: 'en' },
};
const privacy: LegalConsentDocument = {
  id: 'privacy',
  title: 'Privacy',
  version: '5',
  href: 'https://example.test/legal/privacy',
  acceptance: { document_slug: 'privacy', version: '5', language: 'en' },
};
const news: LegalConsentDocument = {
  id: 'news',
  title: 'News',
  version: '1',
  href: 'https://example.test/legal/news',
  required: false,
  acceptance: { document_slug: 'news', version: '1', language: 'en' },
};
const documents = [terms, privacy, news];

function record(...accepted: Array<[string, string]>) {
  return {
    schemaVersion: 1 as const,
    acceptedDocuments: accepted.map(([id, version]) => ({ id, version })),
  };
}

afterEach(() => localStorage.clear());

describe('stored record', () => {
  it.each([
    ['not JSON', '{'],
    ['a list', '[]'],
    ['null', 'null'],
    ['another schema version', '{"schemaVersion":2,"acceptedDocuments":[]}'],
    ['no list of documents', '{"schemaVersion":1,"acceptedDocuments":{}}'],
    ['an entry without a version', '{"schemaVersion":1,"acceptedDocuments":[{"id":"terms"}]}'],
    ['an entry with a numeric id', '{"schemaVersion":1,"acceptedDocuments":[{"id":1,"version":"2"}]}'],
  ])('reads %s as no record', (_, text) => {
    expect(parseLegalConsentRecord(text)).toBeNull();
  });

  it('reads a well-formed record, keeping only ids and versions', () => {
    expect(
      parseLegalConsentRecord('{"schemaVersion":1,"acceptedDocuments":[{"id":"terms","version":"2","extra":true}]}'),
    ).toEqual(record(['terms', '2']));
  });

  it('writes under the default key, under a given key, or nowhere with storage false', () => {
    writeLegalConsentRecord({}, [terms]);
    expect(JSON.parse(localStorage.getItem(DEFAULT_LEGAL_CONSENT_STORAGE_KEY)!)).toEqual(record(['terms', '2']));
    writeLegalConsentRecord({ storage: { key: 'app:consent' } }, [privacy]);
    expect(readLegalConsentRecord({ storage: { key: 'app:consent' } })).toEqual(record(['privacy', '5']));
    localStorage.clear();
    writeLegalConsentRecord({ storage: false }, [terms]);
    expect(localStorage.length).toBe(0);
    expect(readLegalConsentRecord({ storage: false })).toBeNull();
  });
});

describe('consent request', () => {
  const options: LegalConsentOptions = { documents };

  it.each<[string, LegalConsentOptions | undefined]>([
    ['no options', undefined],
    ['the step turned off', { enabled: false, documents }],
    ['an empty list', { documents: [] }],
    ['no list', {}],
  ])('goes ahead with nothing accepted for %s', (_, given) => {
    expect(planConsentRequest(given, record(['terms', '2']))).toEqual({
      kind: 'proceed',
      accepted: [],
    });
  });

  it('goes ahead without asking when every required document is accepted', () => {
    expect(planConsentRequest(options, record(['privacy', '5'], ['terms', '2']))).toEqual({
      kind: 'proceed',
      accepted: [terms, privacy],
    });
  });

  it('asks with an older accepted version unchecked', () => {
    expect(planConsentRequest(options, record(['terms', '1'], ['privacy', '5']))).toEqual({
      kind: 'ask',
      selected: new Set(['privacy']),
    });
  });

  it('asks with nothing checked when there is no record', () => {
    expect(planConsentRequest(options, null)).toEqual({ kind: 'ask', selected: new Set() });
  });
});

describe('checking documents', () => {
  const selectAll: LegalConsentOptions = { documents, selectAllOnFirstDocumentCheck: true };

  it.each<[string, LegalConsentOptions, string[], string, boolean, string[]]>([
    ['checks one', { documents }, [], 'privacy', true, ['privacy']],
    ['unchecks one', { documents }, ['terms', 'privacy'], 'terms', false, ['privacy']],
    ['checks all from the first', selectAll, [], 'terms', true, ['terms', 'privacy', 'news']],
    ['unchecks all from the first', selectAll, ['terms', 'privacy', 'news'], 'terms', false, []],
    ['leaves the others alone', selectAll, ['terms', 'privacy', 'news'], 'news', false, ['terms', 'privacy']],
  ])('%s', (_, given, before, id, checked, after) => {
    expect([...toggleConsentDocument(given, new Set(before), id, checked)].sort()).toEqual([...after].sort());
  });

  it('needs every required document before confirming, not the optional one', () => {
    expect(allRequiredChecked({ documents }, new Set(['terms']))).toBe(false);
    expect(allRequiredChecked({ documents }, new Set(['terms', 'privacy']))).toBe(true);
  });

  it('confirms the checked documents in list order', () => {
    expect(chosenDocuments({ documents }, new Set(['news', 'terms']))).toEqual([terms, news]);
  });
});

describe('buildLegalConsentPayload', () => {
  it('gives nothing without options', () => {
    expect(buildLegalConsentPayload(undefined, [terms])).toEqual({});
  });

  it('lists the acceptance values under the default or the given key', () => {
    expect(buildLegalConsentPayload({ documents }, [terms, privacy])).toEqual({
      accepted_legal_documents: [terms.acceptance, privacy.acceptance],
    });
    expect(buildLegalConsentPayload({ payloadKey: 'consents' }, [])).toEqual({ consents: [] });
  });

  it('lets the options build the payload', () => {
    const payload = buildLegalConsentPayload(
      { buildPayload: (accepted) => ({ ids: accepted.map((document) => document.id) }) },
      [privacy],
    );
    expect(payload).toEqual({ ids: ['privacy'] });
  });
});

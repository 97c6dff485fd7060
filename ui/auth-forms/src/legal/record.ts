// The accepted document versions, kept as JSON text in the page's local storage. Anything that
// does not read as a record counts as no consent; storage that cannot be reached is skipped.
import type { LegalConsentDocument, LegalConsentOptions } from './types';

export const DEFAULT_LEGAL_CONSENT_STORAGE_KEY = '@velmora/auth-forms:legal-consent';

export interface LegalConsentRecord {
  schemaVersion: 1;
  acceptedDocuments: Array<{ id: string; version: string }>;
}

export function parseLegalConsentRecord(text: string | null): LegalConsentRecord | null {
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  if (record.schemaVersion !== 1 || !Array.isArray(record.acceptedDocuments)) return null;
  const accepted: LegalConsentRecord['acceptedDocuments'] = [];
  for (const entry of record.acceptedDocuments as unknown[]) {
    if (typeof entry !== 'object' || entry === null) return null;
    const { id, version } = entry as Record<string, unknown>;
    if (typeof id !== 'string' || typeof version !== 'string') return null;
    accepted.push({ id, version });
  }
  return { schemaVersion: 1, acceptedDocuments: accepted };
}

function storageKey(options: LegalConsentOptions): string | null {
  if (options.storage === false) return null;
  return options.storage?.key ?? DEFAULT_LEGAL_CONSENT_STORAGE_KEY;
}

function localStorageOrNull(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

export function readLegalConsentRecord(options: LegalConsentOptions): LegalConsentRecord | null {
  const key = storageKey(options);
  if (key === null) return null;
  try {
    return parseLegalConsentRecord(localStorageOrNull()?.getItem(key) ?? null);
  } catch {
    return null;
  }
}

/** Replaces the stored record with the chosen documents' versions; a failed write is ignored. */
export function writeLegalConsentRecord(options: LegalConsentOptions, chosen: LegalConsentDocument[]): void {
  const key = storageKey(options);
  if (key === null) return;
  const record: LegalConsentRecord = {
    schemaVersion: 1,
    acceptedDocuments: chosen.map(({ id, version }) => ({ id, version })),
  };
  try {
    localStorageOrNull()?.setItem(key, JSON.stringify(record));
  } catch {
    // The dialog simply comes again next time.
  }
}

/** The documents of the current list, in list order, whose exact version the record holds. */
export function acceptedDocumentsOf(
  documents: LegalConsentDocument[],
  record: LegalConsentRecord | null,
): LegalConsentDocument[] {
  if (!record) return [];
  return documents.filter((document) =>
    record.acceptedDocuments.some((entry) => entry.id === document.id && entry.version === document.version),
  );
}

// The consent step as a state machine: closed with no pending action, or open with exactly one
// pending action and the set of checked documents. Side effects (storage, running the action)
// stay with the hook; these functions only decide.
import { acceptedDocumentsOf, type LegalConsentRecord } from './record';
import { isRequiredDocument, type LegalConsentDocument, type LegalConsentOptions } from './types';

export type ConsentAction = (accepted: LegalConsentDocument[]) => void;

export type ConsentState =
  { status: 'closed' } | { status: 'open'; pending: ConsentAction; selected: ReadonlySet<string> };

export const CLOSED: ConsentState = { status: 'closed' };

export type ConsentPlan =
  { kind: 'proceed'; accepted: LegalConsentDocument[] } | { kind: 'ask'; selected: ReadonlySet<string> };

export function consentDocuments(options: LegalConsentOptions | undefined): LegalConsentDocument[] {
  if (!options || options.enabled === false) return [];
  return options.documents ?? [];
}

/** What a request does: go ahead with what the record already accepts, or ask. */
export function planConsentRequest(
  options: LegalConsentOptions | undefined,
  record: LegalConsentRecord | null,
): ConsentPlan {
  const documents = consentDocuments(options);
  if (documents.length === 0) return { kind: 'proceed', accepted: [] };
  const accepted = acceptedDocumentsOf(documents, record);
  if (documents.filter(isRequiredDocument).every((document) => accepted.includes(document))) {
    return { kind: 'proceed', accepted };
  }
  return { kind: 'ask', selected: new Set(accepted.map((document) => document.id)) };
}

/** The checked set after one document was checked or unchecked. */
export function toggleConsentDocument(
  options: LegalConsentOptions,
  selected: ReadonlySet<string>,
  id: string,
  checked: boolean,
): ReadonlySet<string> {
  const documents = consentDocuments(options);
  if (options.selectAllOnFirstDocumentCheck && documents[0]?.id === id) {
    return checked ? new Set(documents.map((document) => document.id)) : new Set();
  }
  const next = new Set(selected);
  if (checked) next.add(id);
  else next.delete(id);
  return next;
}

/** The checked documents of the current list, in list order. */
export function chosenDocuments(options: LegalConsentOptions, selected: ReadonlySet<string>): LegalConsentDocument[] {
  return consentDocuments(options).filter((document) => selected.has(document.id));
}

export function allRequiredChecked(options: LegalConsentOptions, selected: ReadonlySet<string>): boolean {
  return consentDocuments(options)
    .filter(isRequiredDocument)
    .every((document) => selected.has(document.id));
}

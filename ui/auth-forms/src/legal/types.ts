// The consent step's settings and the documents it asks the user to accept.

export interface LegalConsentDocument {
  id: string;
  title: string;
  version: string;
  href: string;
  /** Only an explicit false makes the document optional. */
  required?: boolean;
  description?: string;
  /** What goes into the login payload for this document. */
  acceptance?: unknown;
}

export interface LegalConsentStorage {
  key?: string;
}

export interface LegalConsentOptions {
  /** False turns the step off; any other value keeps it on. */
  enabled?: boolean;
  documents?: LegalConsentDocument[];
  /** Where the accepted versions are kept; false keeps nothing. */
  storage?: LegalConsentStorage | false;
  selectAllOnFirstDocumentCheck?: boolean;
  title?: string;
  description?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  buildPayload?: (accepted: LegalConsentDocument[]) => Record<string, unknown>;
  payloadKey?: string;
}

export function isRequiredDocument(document: LegalConsentDocument): boolean {
  return document.required !== false;
}

// The extra login payload that carries the accepted documents.
import type { LegalConsentDocument, LegalConsentOptions } from './types';

export const DEFAULT_LEGAL_PAYLOAD_KEY = 'accepted_legal_documents';

export function buildLegalConsentPayload(
  options: LegalConsentOptions | undefined,
  accepted: LegalConsentDocument[],
): Record<string, unknown> {
  if (!options) return {};
  if (options.buildPayload) return options.buildPayload(accepted);
  return {
    [options.payloadKey ?? DEFAULT_LEGAL_PAYLOAD_KEY]: accepted.map((document) => document.acceptance),
  };
}

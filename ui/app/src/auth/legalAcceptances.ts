// Reads the legal consent that the sign-in form adds to a password sign-in, before anything is
// sent: the documents accepted, in the form the native side takes them.
import { ApiError } from '../apiError';
import type { LegalAcceptance } from '../bridge';

const PAYLOAD_KEY = 'accepted_legal_documents';
const MAX_DOCUMENTS = 16;
const MAX_VERSION_LENGTH = 64;
const SLUG_PATTERN = /^[a-z0-9-]{1,128}$/;
const ACCEPTANCE_KEYS = ['document_slug', 'language', 'version'];

function refuse(message: string): ApiError {
  return new ApiError(400, { code: 'invalid_native_request', message });
}

function invalidConsent(): ApiError {
  return refuse('The legal consent payload is invalid.');
}

function toAcceptance(item: unknown): LegalAcceptance | null {
  if (typeof item !== 'object' || item === null || Array.isArray(item)) return null;
  const keys = Object.keys(item).sort();
  if (keys.length !== ACCEPTANCE_KEYS.length || keys.some((key, i) => key !== ACCEPTANCE_KEYS[i])) {
    return null;
  }
  const { document_slug: slug, version, language } = item as Record<string, unknown>;
  if (typeof slug !== 'string' || !SLUG_PATTERN.test(slug)) return null;
  if (typeof version !== 'string' || version.trim() === '' || version.length > MAX_VERSION_LENGTH) {
    return null;
  }
  if (language !== 'en' && language !== 'ru') return null;
  return { documentSlug: slug, version, language };
}

/** The accepted documents of a login's extra payload; throws an `ApiError` for a bad payload. */
export function toLegalAcceptances(payload: unknown): LegalAcceptance[] {
  if (payload === undefined || payload === null) return [];
  if (
    typeof payload !== 'object' ||
    Array.isArray(payload) ||
    Object.keys(payload).some((key) => key !== PAYLOAD_KEY)
  ) {
    throw refuse('The authentication payload contains unsupported fields.');
  }
  if (!Object.hasOwn(payload, PAYLOAD_KEY)) return [];
  const documents = (payload as Record<string, unknown>)[PAYLOAD_KEY];
  if (!Array.isArray(documents) || documents.length > MAX_DOCUMENTS) throw invalidConsent();
  const acceptances: LegalAcceptance[] = [];
  for (const item of documents) {
    const acceptance = toAcceptance(item);
    if (acceptance === null) throw invalidConsent();
    acceptances.push(acceptance);
  }
  return acceptances;
}

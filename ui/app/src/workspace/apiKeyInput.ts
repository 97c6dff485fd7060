// The local check of a typed OpenAI key; the native side checks it again, more strictly.
export const API_KEY_MAX_LENGTH = 8192;

export type ApiKeyFault = 'empty' | 'whitespace' | 'too_long';

export function checkApiKeyInput(text: string): ApiKeyFault | null {
  const key = text.trim();
  if (key === '') return 'empty';
  if (/\s/u.test(key)) return 'whitespace';
  if (key.length > API_KEY_MAX_LENGTH) return 'too_long';
  return null;
}

export function apiKeyFaultText(
  fault: ApiKeyFault,
  texts: { keyEmpty: string; keyWhitespace: string; keyTooLong: string },
): string {
  switch (fault) {
    case 'empty':
      return texts.keyEmpty;
    case 'whitespace':
      return texts.keyWhitespace;
    case 'too_long':
      return texts.keyTooLong;
  }
}

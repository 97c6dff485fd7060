// Keeps a return path only when it is a plain path on the page's own origin, so a sign-in can
// never be turned into a redirect to somewhere else.

const MAX_RETURN_PATH_LENGTH = 2048;
const MAX_DECODE_ROUNDS = 5;
// The sign-in pages themselves, optionally after a two-letter language segment.
const SIGN_IN_PAGE = /^\/(?:[a-z]{2}\/)?(?:login|register|forgot-password|reset-password|auth)(?:[/?#]|$)/i;
// Control characters are what this pattern looks for.
// eslint-disable-next-line no-control-regex
const UNSAFE = /[\u0000-\u001f\u007f-\u009f\\]/;

function isPlainPath(path: string): boolean {
  return path.startsWith('/') && !path.startsWith('//') && !UNSAFE.test(path);
}

export function sanitizeReturnPath(value: unknown, origin: string = window.location.origin): string {
  if (typeof value !== 'string' || value.length > MAX_RETURN_PATH_LENGTH) return '/';
  // Each decoding must stay a plain path; one still encoded after the last round is refused.
  let decoded = value;
  for (let round = 0; ; round += 1) {
    if (!isPlainPath(decoded)) return '/';
    let next: string;
    try {
      next = decodeURIComponent(decoded);
    } catch {
      return '/';
    }
    if (next === decoded) break;
    if (round === MAX_DECODE_ROUNDS) return '/';
    decoded = next;
  }
  let resolved: URL;
  try {
    resolved = new URL(value, origin);
  } catch {
    return '/';
  }
  if (resolved.origin !== new URL(origin).origin) return '/';
  if (SIGN_IN_PAGE.test(resolved.pathname)) return '/overview';
  return value;
}

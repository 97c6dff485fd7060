// The name the interface shows for the signed-in user.
const NAME_KEYS = ['name', 'first_name', 'preferred_username', 'username', 'email'] as const;

export function profileDisplayName(profile: Readonly<Record<string, unknown>>, fallback: string): string {
  for (const key of NAME_KEYS) {
    const value = profile[key];
    if (typeof value === 'string' && value.trim() !== '') return value.trim();
  }
  return fallback;
}

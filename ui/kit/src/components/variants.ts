// Normalising the tone, size and variant props that the kit's components share.
export const TONES = [
  'neutral',
  'primary',
  'secondary',
  'success',
  'warning',
  'danger',
  'info',
  'gray',
  'blue',
  'cyan',
  'green',
  'yellow',
  'orange',
  'red',
  'purple',
] as const;
export type Tone = (typeof TONES)[number];
export type ToneProp = Tone | 'muted' | (string & {});
export type Size = 1 | 2 | 3 | 4 | '1' | '2' | '3' | '4';

/** Missing or "muted" gives the default, a tone name stays, anything else gives the default. */
export function normalizeTone(tone: string | undefined, fallback: Tone): Tone {
  return tone !== undefined && (TONES as readonly string[]).includes(tone) ? (tone as Tone) : fallback;
}

export function normalizeSize(size: number | string | undefined, fallback: 1 | 2 | 3 | 4): string {
  const text = String(size ?? fallback);
  return /^[1-4]$/.test(text) ? text : String(fallback);
}

export function pickVariant<V extends string>(value: string | undefined, allowed: readonly V[], fallback: V): V {
  return value !== undefined && (allowed as readonly string[]).includes(value) ? (value as V) : fallback;
}

// Reads the colour forms the theme uses, composites them over a background and measures luminance.
export interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

function parseHex(digits: string): Rgba | null {
  if (!/^[0-9a-f]+$/i.test(digits)) return null;
  const full =
    digits.length === 3 ? [...digits].map((digit) => digit + digit).join('') : digits.length === 6 ? digits : null;
  if (full === null) return null;
  const channel = (index: number) => parseInt(full.slice(index, index + 2), 16);
  return { r: channel(0), g: channel(2), b: channel(4), a: 1 };
}

function parseAlpha(text: string): number | null {
  const percent = text.endsWith('%');
  const value = Number(percent ? text.slice(0, -1) : text);
  if (text === '' || text === '%' || !Number.isFinite(value)) return null;
  return clamp(percent ? value / 100 : value, 0, 1);
}

function parseFunctional(body: string): Rgba | null {
  const [channelsText, alphaText, extra] = body.split('/').map((part) => part.trim());
  if (channelsText === undefined || extra !== undefined) return null;
  const parts = channelsText.split(/[\s,]+/).filter(Boolean);
  let alpha = 1;
  if (alphaText !== undefined) {
    const parsed = parseAlpha(alphaText);
    if (parsed === null) return null;
    alpha = parsed;
  } else if (parts.length === 4) {
    const parsed = parseAlpha(parts.pop() as string);
    if (parsed === null) return null;
    alpha = parsed;
  }
  if (parts.length !== 3) return null;
  const channels = parts.map(Number);
  if (channels.some((value) => !Number.isFinite(value))) return null;
  const [r, g, b] = channels.map((value) => Math.round(clamp(value, 0, 255))) as [number, number, number];
  return { r, g, b, a: alpha };
}

/** The colour as channels and alpha, or null for a form that is not read. */
export function parseColor(text: string): Rgba | null {
  const value = text.trim().toLowerCase();
  if (value === 'transparent') return { r: 0, g: 0, b: 0, a: 0 };
  if (value.startsWith('#')) return parseHex(value.slice(1));
  const functional = /^rgba?\((.*)\)$/.exec(value);
  return functional ? parseFunctional(functional[1] as string) : null;
}

/** The colour composited over an opaque background, or null when either is unreadable. */
export function compositeOver(color: string, background: string): Rgba | null {
  const top = parseColor(color);
  const bottom = parseColor(background);
  if (!top || !bottom) return null;
  const mix = (c: number, b: number) => Math.round(c * top.a + b * (1 - top.a));
  return { r: mix(top.r, bottom.r), g: mix(top.g, bottom.g), b: mix(top.b, bottom.b), a: 1 };
}

export const rgbText = ({ r, g, b }: Rgba) => `rgb(${r} ${g} ${b})`;

/** Relative luminance by the sRGB formula. */
export function relativeLuminance({ r, g, b }: Rgba): number {
  const linear = (channel: number) => {
    const c = channel / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

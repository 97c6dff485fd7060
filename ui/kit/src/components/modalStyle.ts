// The modal's timing and overlay colour rules.
export const DEFAULT_MODAL_DURATION_MS = 380;

/** "120ms", "0.3s" or a bare number of milliseconds; negative gives 0, unreadable the default. */
export function parseDuration(value: string | number | undefined): number {
  if (value === undefined) return DEFAULT_MODAL_DURATION_MS;
  const text = String(value).trim();
  const match = /^(-?\d*\.?\d+)(ms|s)?$/.exec(text);
  if (!match) return DEFAULT_MODAL_DURATION_MS;
  const amount = Number(match[1]) * (match[2] === 's' ? 1000 : 1);
  return Math.max(0, amount);
}

const INVISIBLE_OVERLAY = 'rgb(0 0 0 / 0.001)';

/** The backdrop colour: invisible but still catching presses when clear. */
export function overlayBackground(color: string, opacity: number): string {
  const alpha = Math.min(1, Math.max(0, opacity));
  const trimmed = color.trim();
  if (alpha === 0 || trimmed.toLowerCase() === 'transparent') return INVISIBLE_OVERLAY;
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(trimmed);
  if (hex) {
    const digits =
      (hex[1] as string).length === 3 ? [...(hex[1] as string)].map((d) => d + d).join('') : (hex[1] as string);
    const [r, g, b] = [0, 2, 4].map((index) => parseInt(digits.slice(index, index + 2), 16));
    return `rgb(${r} ${g} ${b} / ${alpha})`;
  }
  return `color-mix(in srgb, ${trimmed} ${alpha * 100}%, transparent)`;
}

export const cssLength = (value: number | string) => (typeof value === 'number' ? `${value}px` : value);

// Merges theme overrides into a base theme: groups one level deep, tone records of colours and
// status one level further; the mode always stays the base's.
import { COLOR_TONES, type Theme, type ThemeOverrides } from './types';

export function mergeTheme(base: Theme, overrides?: ThemeOverrides): Theme {
  if (!overrides) return base;
  const merged = { ...base } as Record<string, unknown>;
  for (const [group, value] of Object.entries(overrides)) {
    if (group === 'mode' || value === undefined) continue;
    const baseGroup = (base as unknown as Record<string, unknown>)[group];
    if (value === null || typeof value !== 'object' || typeof baseGroup !== 'object' || baseGroup === null) {
      merged[group] = value;
      continue;
    }
    const next: Record<string, unknown> = { ...baseGroup, ...value };
    if (group === 'colors' || group === 'status') {
      for (const tone of COLOR_TONES) {
        const toneOverride = (value as Record<string, unknown>)[tone];
        if (toneOverride && typeof toneOverride === 'object') {
          next[tone] = { ...(baseGroup as Record<string, object>)[tone], ...toneOverride };
        }
      }
    }
    merged[group] = next;
  }
  merged.mode = base.mode;
  return merged as unknown as Theme;
}

// How visible a scroll area's edge fade is at a given distance from that edge.
export interface FadeSettings {
  h: number;
  color?: string;
  visible: boolean;
  start: number;
  fadeDistance: number;
  maxOpacity: number;
  mode: 'scroll' | 'static';
}

export function fadeOpacity(distance: number, settings: FadeSettings): number {
  if (settings.mode === 'static') return settings.maxOpacity;
  if (distance <= settings.start) return 0;
  if (settings.fadeDistance <= 0) return settings.maxOpacity;
  return Math.min(settings.maxOpacity, ((distance - settings.start) / settings.fadeDistance) * settings.maxOpacity);
}

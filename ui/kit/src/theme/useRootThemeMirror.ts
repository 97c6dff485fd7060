// Mirrors the theme's custom properties and mode onto the document's root element while mounted,
// so portalled and body-level content gets the same tokens; puts the previous values back after.
import { useLayoutEffect } from 'react';

export function useRootThemeMirror(properties: Record<string, string>, mode: string) {
  useLayoutEffect(() => {
    if (typeof document === 'undefined') return undefined;
    const root = document.documentElement;
    const previous = new Map<string, string>();
    for (const [name, value] of Object.entries(properties)) {
      if (!name.startsWith('--vui-')) continue;
      previous.set(name, root.style.getPropertyValue(name));
      root.style.setProperty(name, value);
    }
    const previousMode = root.getAttribute('data-vui-theme');
    root.setAttribute('data-vui-theme', mode);
    return () => {
      for (const [name, value] of previous) {
        if (value === '') root.style.removeProperty(name);
        else root.style.setProperty(name, value);
      }
      if (previousMode === null) root.removeAttribute('data-vui-theme');
      else root.setAttribute('data-vui-theme', previousMode);
    };
  }, [properties, mode]);
}

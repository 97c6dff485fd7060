// The theme context: mode, merged theme, its custom properties and the mode setters.
import { createContext, useContext } from 'react';

import type { Theme, ThemeMode } from './types';

export interface ThemeContextValue {
  mode: ThemeMode;
  theme: Theme;
  cssVariables: Record<string, string>;
  setMode: (mode: ThemeMode) => void;
  toggleMode: () => void;
}

export const ThemeContext = createContext<ThemeContextValue | null>(null);

/** The surrounding theme, or null outside any ThemeProvider (components fall back to defaults). */
export const useTheme = () => useContext(ThemeContext);

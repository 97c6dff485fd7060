// Provides the theme: picks the mode's base theme, merges the overrides, renders the kit root with
// every custom property and mirrors them onto the document's root element.
import { useCallback, useMemo, type CSSProperties, type ReactNode } from 'react';

import { useControllableState } from '../helpers/useControllableState';
import { cx } from '../helpers/cx';
import { themeToCssVariables } from './cssVariables';
import { mergeTheme } from './mergeTheme';
import { ThemeContext, type ThemeContextValue } from './ThemeContext';
import { darkTheme, lightTheme } from './themes';
import type { ThemeMode, ThemeOverrides } from './types';
import { useRootThemeMirror } from './useRootThemeMirror';

export interface ThemeProviderProps {
  mode?: ThemeMode;
  defaultMode?: ThemeMode;
  onModeChange?: (mode: ThemeMode) => void;
  themeOverrides?: ThemeOverrides;
  className?: string;
  style?: CSSProperties;
  testId?: string;
  children?: ReactNode;
}

export function ThemeProvider({
  mode: modeProp,
  defaultMode = 'dark',
  onModeChange,
  themeOverrides,
  className,
  style,
  testId,
  children,
}: ThemeProviderProps) {
  const [mode, setMode] = useControllableState<ThemeMode>({
    value: modeProp,
    defaultValue: defaultMode,
    onChange: onModeChange,
  });
  const theme = useMemo(
    () => mergeTheme(mode === 'light' ? lightTheme : darkTheme, themeOverrides),
    [mode, themeOverrides],
  );
  const cssVariables = useMemo(() => themeToCssVariables(theme), [theme]);
  const rootStyle = useMemo(() => ({ ...cssVariables, ...style }) as Record<string, string>, [cssVariables, style]);
  useRootThemeMirror(rootStyle, mode);

  const toggleMode = useCallback(() => setMode((current) => (current === 'dark' ? 'light' : 'dark')), [setMode]);
  const value = useMemo<ThemeContextValue>(
    () => ({ mode, theme, cssVariables, setMode, toggleMode }),
    [mode, theme, cssVariables, setMode, toggleMode],
  );

  return (
    <ThemeContext.Provider value={value}>
      <div className={cx('vui-root', className)} data-vui-theme={mode} data-testid={testId} style={rootStyle}>
        {children}
      </div>
    </ThemeContext.Provider>
  );
}

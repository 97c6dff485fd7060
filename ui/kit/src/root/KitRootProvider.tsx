// The kit's root: texts, theme, overlay root and toast queue around the whole tree.
import type { CSSProperties, ReactNode } from 'react';

import { KitCopyProvider } from '../copy/KitCopyProvider';
import type { KitCopyOverrides, KitLocale } from '../copy/kitCopy';
import { OverlayProvider } from '../overlay/OverlayProvider';
import type { OverlayZIndexBases } from '../overlay/zIndex';
import { ThemeProvider } from '../theme/ThemeProvider';
import type { ThemeMode, ThemeOverrides } from '../theme/types';
import { ToastProvider } from '../toast/ToastProvider';
import type { ToastPosition } from '../toast/toastTypes';

export interface KitRootProviderProps {
  mode?: ThemeMode;
  defaultMode?: ThemeMode;
  onModeChange?: (mode: ThemeMode) => void;
  themeOverrides?: ThemeOverrides;
  locale?: KitLocale;
  copy?: KitCopyOverrides;
  portalContainer?: HTMLElement | null;
  zIndex?: Partial<OverlayZIndexBases>;
  toastPosition?: ToastPosition;
  toastMaxVisible?: number;
  className?: string;
  style?: CSSProperties;
  testId?: string;
  children?: ReactNode;
}

export function KitRootProvider({
  mode,
  defaultMode,
  onModeChange,
  themeOverrides,
  locale,
  copy,
  portalContainer,
  zIndex,
  toastPosition,
  toastMaxVisible,
  className,
  style,
  testId,
  children,
}: KitRootProviderProps) {
  return (
    <KitCopyProvider locale={locale} copy={copy}>
      <ThemeProvider
        mode={mode}
        defaultMode={defaultMode}
        onModeChange={onModeChange}
        themeOverrides={themeOverrides}
        className={className}
        style={style}
        testId={testId}
      >
        <OverlayProvider
          container={portalContainer}
          zIndex={zIndex}
          testId={testId === undefined ? undefined : `${testId}-overlay-root`}
        >
          <ToastProvider defaultPosition={toastPosition} maxVisible={toastMaxVisible}>
            {children}
          </ToastProvider>
        </OverlayProvider>
      </ThemeProvider>
    </KitCopyProvider>
  );
}

// Turns a theme into the kit's "--vui-*" custom properties, in their fixed order.
import { compositeOver, relativeLuminance, rgbText } from './color';
import { STATUS_TONES, type Theme } from './types';

/** Below this luminance a light-mode control colour gives way to a transparent control. */
const LIGHT_CONTROL_MIN_LUMINANCE = 0.52;

const text = (value: string | number) => String(value);
const pixels = (value: string | number) => (typeof value === 'number' ? `${value}px` : value);

function controlBackground(theme: Theme): string {
  const { control, bg } = theme.colors;
  if (theme.mode !== 'light') return control;
  const composited = compositeOver(control, bg);
  return composited && relativeLuminance(composited) < LIGHT_CONTROL_MIN_LUMINANCE ? 'transparent' : control;
}

function toastBlur(blur: Theme['toast']['blur']): string {
  if (blur === false) return '0px';
  return typeof blur === 'number' ? `${blur}px` : blur;
}

export function themeToCssVariables(theme: Theme): Record<string, string> {
  const { colors, shadows, radius, spacing, breakpoints, text: type, status, motion, zIndex, toast } = theme;
  const opaqueSection = compositeOver(colors.section, colors.bg);
  const vars: Record<string, string> = {
    '--vui-bg': colors.bg,
    '--vui-panel': colors.panel,
    '--vui-panel-2': colors.panelSoft,
    '--vui-section-bg': colors.section,
    '--vui-section-opaque-bg': opaqueSection ? rgbText(opaqueSection) : colors.section,
    '--vui-control-bg': controlBackground(theme),
    '--vui-control-hover-bg': colors.controlHover,
    '--vui-border': colors.border,
    '--vui-border-strong': colors.borderStrong,
    '--vui-text': colors.text,
    '--vui-muted': colors.muted,
    '--vui-soft': colors.primary.surface,
    '--vui-soft-hover': colors.selected,
  };
  for (const tone of ['primary', 'secondary', 'neutral', 'success', 'warning', 'danger', 'info'] as const) {
    const record = colors[tone];
    vars[`--vui-${tone}-base`] = record.base;
    vars[`--vui-${tone}-text`] = record.text;
    vars[`--vui-${tone}-surface`] = record.surface;
    vars[`--vui-${tone}-border`] = record.border;
    vars[`--vui-${tone}-contrast`] = record.contrast;
  }
  Object.assign(vars, {
    '--vui-selected-bg': colors.selected,
    '--vui-disabled': colors.disabled,
    '--vui-overlay-bg': colors.overlay,
    '--vui-floating-bg': colors.floating,
    '--vui-pad-bg': colors.pad,
    '--vui-pad-hover-bg': colors.padHover,
    '--vui-skeleton-shimmer': colors.skeletonShimmer,
    '--vui-shadow-sm': shadows.sm,
    '--vui-shadow-md': shadows.md,
    '--vui-shadow-overlay': shadows.overlay,
    '--vui-section-shadow': shadows.section,
    '--vui-shadow-focus': shadows.focus,
    '--vui-ring': colors.focusRing,
    '--vui-radius': radius.lg,
    '--vui-radius-sm': radius.md,
    '--vui-radius-xl': radius.xl,
  });
  for (const key of ['px', 'xs', 'sm', 'md', 'lg', 'xl', 'xxl', 'section', 'page'] as const) {
    vars[`--vui-space-${key}`] = spacing[key];
  }
  for (const key of ['compact', 'tablet', 'desktop', 'wide'] as const) {
    vars[`--vui-breakpoint-${key}`] = breakpoints[key];
  }
  Object.assign(vars, {
    '--vui-font-family': type.family,
    '--vui-font-family-mono': type.mono,
    '--vui-title-size': type.title,
    '--vui-heading-size': type.heading,
    '--vui-body-size': type.body,
    '--vui-compact-size': type.compact,
    '--vui-label-size': type.label,
    '--vui-line-height': text(type.line),
    '--vui-heading-line-height': text(type.headingLine),
    '--vui-weight-regular': text(type.regular),
    '--vui-weight-medium': text(type.medium),
    '--vui-weight-bold': text(type.bold),
    '--vui-letter-spacing': type.letterSpacing,
  });
  for (const tone of STATUS_TONES) {
    const record = status[tone];
    vars[`--vui-status-${tone}`] = record.color;
    vars[`--vui-status-${tone}-text`] = record.text;
    vars[`--vui-status-${tone}-soft`] = record.soft;
    vars[`--vui-status-${tone}-border`] = record.border;
  }
  Object.assign(vars, {
    '--vui-motion-fast': motion.fast,
    '--vui-motion-duration': motion.normal,
    '--vui-motion-slow': motion.slow,
    '--vui-motion-ease': motion.ease,
    '--vui-z-sticky': text(zIndex.sticky),
    '--vui-z-dropdown': text(zIndex.dropdown),
    '--vui-z-overlay': text(zIndex.overlay),
    '--vui-z-modal': text(zIndex.modal),
    '--vui-z-toast': text(zIndex.toast),
    '--vui-toast-bg': toast.background,
    '--vui-toast-blur': toastBlur(toast.blur),
    '--vui-toast-shadow': toast.shadow,
    '--vui-toast-animation-duration': toast.animationDuration,
    '--vui-toast-exit-duration': toast.exitDuration,
    '--vui-toast-progress-height': toast.progressHeight,
    '--vui-scrollbar-thumb': theme.scrollbar.thumb,
    '--vui-scrollbar-thumb-hover': theme.scrollbar.thumbHover,
    '--vui-scrollbar-track': theme.scrollbar.track,
    '--vui-state-hover-opacity': text(theme.states.hoverOpacity),
    '--vui-state-active-opacity': text(theme.states.activeOpacity),
    '--vui-state-disabled-opacity': text(theme.states.disabledOpacity),
    '--vui-state-loading-opacity': text(theme.states.loadingOpacity),
    '--vui-state-selected-opacity': text(theme.states.selectedOpacity),
    '--vui-state-focus-ring-width': theme.states.focusRingWidth,
    '--vui-density-compact-control': theme.density.compactControl,
    '--vui-density-regular-control': theme.density.regularControl,
    '--vui-density-spacious-control': theme.density.spaciousControl,
    '--vui-page-padding': theme.density.pagePadding,
    '--vui-section-gap': theme.density.sectionGap,
    '--vui-button-radius': theme.components.buttonRadius,
    '--vui-button-font-weight': text(theme.components.buttonFontWeight),
    '--vui-table-cell-padding-y': theme.components.tableCellPaddingY,
    '--vui-table-header-height': theme.components.tableHeaderHeight,
    '--vui-field-gap': theme.components.fieldGap,
    '--vui-modal-max-width': pixels(theme.components.modalMaxWidth),
  });
  return vars;
}

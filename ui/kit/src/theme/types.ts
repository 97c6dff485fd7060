// The theme record a ThemeProvider works from: colours, shadows, scales, motion and z-indices.
export type ThemeMode = 'dark' | 'light';

export interface ToneColors {
  base: string;
  text: string;
  surface: string;
  border: string;
  contrast: string;
}

export interface StatusColors {
  color: string;
  text: string;
  soft: string;
  border: string;
}

export const COLOR_TONES = ['primary', 'secondary', 'neutral', 'danger', 'success', 'warning', 'info'] as const;
export const STATUS_TONES = ['neutral', 'primary', 'secondary', 'success', 'warning', 'danger', 'info'] as const;
export type ColorTone = (typeof COLOR_TONES)[number];

export interface ThemeColors extends Record<ColorTone, ToneColors> {
  bg: string;
  panel: string;
  panelSoft: string;
  section: string;
  control: string;
  controlHover: string;
  text: string;
  muted: string;
  border: string;
  borderStrong: string;
  selected: string;
  focusRing: string;
  disabled: string;
  overlay: string;
  floating: string;
  pad: string;
  padHover: string;
  skeletonShimmer: string;
}

export interface Theme {
  mode: ThemeMode;
  colors: ThemeColors;
  shadows: { sm: string; md: string; overlay: string; section: string; focus: string };
  status: Record<ColorTone, StatusColors>;
  toast: {
    background: string;
    blur: number | string | false;
    shadow: string;
    animationDuration: string;
    exitDuration: string;
    progressHeight: string;
  };
  scrollbar: { thumb: string; thumbHover: string; track: string };
  radius: { sm: string; md: string; lg: string; xl: string; full: string };
  spacing: {
    px: string;
    xs: string;
    sm: string;
    md: string;
    lg: string;
    xl: string;
    xxl: string;
    section: string;
    page: string;
  };
  breakpoints: { compact: string; tablet: string; desktop: string; wide: string };
  text: {
    family: string;
    mono: string;
    title: string;
    heading: string;
    body: string;
    compact: string;
    label: string;
    line: number | string;
    headingLine: number | string;
    regular: number | string;
    medium: number | string;
    bold: number | string;
    letterSpacing: string;
  };
  motion: {
    fast: string;
    normal: string;
    slow: string;
    modalDuration: string;
    modalAnimation: string;
    modalOverlayColor: string;
    modalOverlayOpacity: number;
    modalOverlayBlur: number | string;
    ease: string;
    pressAnimation: string;
  };
  density: {
    compactControl: string;
    regularControl: string;
    spaciousControl: string;
    pagePadding: string;
    sectionGap: string;
  };
  states: {
    hoverOpacity: number;
    activeOpacity: number;
    disabledOpacity: number;
    loadingOpacity: number;
    selectedOpacity: number;
    focusRingWidth: string;
  };
  zIndex: { sticky: number; dropdown: number; overlay: number; modal: number; toast: number };
  components: {
    buttonRadius: string;
    buttonFontWeight: number | string;
    tableCellPaddingY: string;
    tableHeaderHeight: string;
    fieldGap: string;
    modalMaxWidth: string | number;
  };
}

/** Overrides: each group merges one level deep (tone records of colours and status too). */
export type ThemeOverrides = {
  [Group in Exclude<keyof Theme, 'mode'>]?: Group extends 'colors'
    ? Partial<Omit<ThemeColors, ColorTone>> & { [Tone in ColorTone]?: Partial<ToneColors> }
    : Group extends 'status'
      ? { [Tone in ColorTone]?: Partial<StatusColors> }
      : Partial<Theme[Group]>;
} & { mode?: ThemeMode };

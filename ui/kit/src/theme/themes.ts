// The kit's dark and light themes; the values every mode shares are written once.
import type { Theme, ThemeColors, ToneColors } from './types';

const tone = (base: string, text: string, surface: string, border: string, contrast = '#ffffff'): ToneColors => ({
  base,
  text,
  surface,
  border,
  contrast,
});

function statusOf(colors: ThemeColors): Theme['status'] {
  const status = (record: ToneColors) => ({
    color: record.base,
    text: record.text,
    soft: record.surface,
    border: record.border,
  });
  return {
    neutral: status(colors.neutral),
    primary: status(colors.primary),
    secondary: status(colors.secondary),
    success: status(colors.success),
    warning: status(colors.warning),
    danger: status(colors.danger),
    info: status(colors.info),
  };
}

const shared = {
  radius: { sm: '4px', md: '6px', lg: '8px', xl: '12px', full: '999px' },
  spacing: {
    px: '1px',
    xs: '4px',
    sm: '8px',
    md: '12px',
    lg: '16px',
    xl: '24px',
    xxl: '32px',
    section: '18px',
    page: '28px',
  },
  breakpoints: { compact: '560px', tablet: '720px', desktop: '1024px', wide: '1440px' },
  text: {
    family:
      'var(--font-manrope, Inter, ui-sans-serif, system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif)',
    mono: 'ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, "Liberation Mono", monospace',
    title: '22px',
    heading: '18px',
    body: '14px',
    compact: '13px',
    label: '12px',
    line: 1.45,
    headingLine: 1.18,
    regular: 450,
    medium: 650,
    bold: 760,
    letterSpacing: '0',
  },
  motion: {
    fast: '120ms',
    normal: '180ms',
    slow: '260ms',
    modalDuration: '380ms',
    modalAnimation: 'zoom-blur',
    modalOverlayColor: 'transparent',
    modalOverlayOpacity: 0,
    modalOverlayBlur: 10,
    ease: 'cubic-bezier(0.22, 1, 0.36, 1)',
    pressAnimation: 'soft',
  },
  density: {
    compactControl: '30px',
    regularControl: '36px',
    spaciousControl: '42px',
    pagePadding: '28px',
    sectionGap: '18px',
  },
  states: {
    hoverOpacity: 0.065,
    activeOpacity: 0.1,
    disabledOpacity: 0.56,
    loadingOpacity: 0.78,
    selectedOpacity: 0.15,
    focusRingWidth: '3px',
  },
  zIndex: { sticky: 20, dropdown: 50, overlay: 70, modal: 90, toast: 120 },
  components: {
    buttonRadius: '6px',
    buttonFontWeight: 500,
    tableCellPaddingY: '8px',
    tableHeaderHeight: '38px',
    fieldGap: '6px',
    modalMaxWidth: '680px',
  },
} satisfies Partial<Theme>;

const toastTiming = { blur: 6, animationDuration: '420ms', exitDuration: '320ms', progressHeight: '2px' } as const;

const darkPrimary = tone('#0090ff', '#70b8ff', '#0077ff3a', '#2a91fe98');
const darkColors: ThemeColors = {
  bg: '#000000',
  panel: '#0c0c0f',
  panelSoft: '#222222',
  section: 'rgb(255 255 255 / 4%)',
  control: 'transparent',
  controlHover: '#ffffff12',
  text: '#eeeeee',
  muted: '#b4b4b4',
  border: '#ffffff1b',
  borderStrong: '#ffffff2c',
  primary: darkPrimary,
  secondary: tone('#8d8d8d', '#eeeeee', '#ffffff09', '#ffffff1b'),
  neutral: tone('#b4b4b4', '#eeeeee', '#ffffff09', '#ffffff1b'),
  danger: tone('#e5484d', '#ff9592', '#ff173f2d', '#ff536184'),
  success: tone('#30a46c', '#3dd68c', '#22ff991e', '#50fdac5e'),
  warning: tone('#ffc53d', '#ffca16', '#fa820022', '#fd9b0051', '#202020'),
  info: { ...darkPrimary },
  selected: '#0077ff3a',
  focusRing: '0 0 0 3px #0075ff57',
  disabled: '#ffffff55',
  overlay: 'rgb(0 0 0 / 48%)',
  floating: '#0c0c0f',
  pad: '#ffffff09',
  padHover: '#ffffff12',
  skeletonShimmer: '#ffffff12',
};

export const darkTheme: Theme = {
  mode: 'dark',
  colors: darkColors,
  shadows: {
    sm: 'inset 0 -1px 1px 0 #ffffff12, inset 0 0 0 1px #ffffff12, inset 0 3px 4px 0 rgb(0 0 0 / 30%), inset 0 0 0 1px #ffffff1b',
    md: '0 0 0 1px #ffffff2c, 0 2px 3px -2px rgb(0 0 0 / 15%), 0 3px 8px -2px rgb(0 0 0 / 40%), 0 4px 12px -4px rgb(0 0 0 / 50%)',
    overlay: '0 24px 70px rgb(0 0 0 / 48%)',
    section: 'none',
    focus: '0 0 0 3px #0075ff57',
  },
  status: statusOf(darkColors),
  toast: { background: 'rgb(12 12 15 / 5%)', shadow: '0 16px 40px rgb(0 0 0 / 30%)', ...toastTiming },
  scrollbar: {
    thumb: 'color-mix(in srgb, var(--vui-bg) 96%, var(--vui-text) 4%)',
    thumbHover: 'color-mix(in srgb, var(--vui-bg) 93%, var(--vui-text) 7%)',
    track: 'transparent',
  },
  ...shared,
};

const lightPrimary = tone('#0090ff', '#0d74ce', '#008ff519', '#0083eb71');
const lightColors: ThemeColors = {
  bg: '#ffffff',
  panel: '#ffffff',
  panelSoft: '#f9f9f9',
  section: 'rgb(15 23 42 / 3%)',
  control: 'transparent',
  controlHover: '#0000000f',
  text: '#202020',
  muted: '#646464',
  border: '#00000017',
  borderStrong: '#00000026',
  primary: lightPrimary,
  secondary: tone('#8d8d8d', '#202020', '#00000006', '#00000017'),
  neutral: tone('#6b7280', '#202020', '#00000006', '#00000017'),
  danger: tone('#e5484d', '#ce2c31', '#f3000d14', '#df000356'),
  success: tone('#30a46c', '#218358', '#00a43319', '#00914071'),
  warning: tone('#ffc53d', '#ab6400', '#ffde003d', '#eab5008c', '#202020'),
  info: { ...lightPrimary },
  selected: '#008ff519',
  focusRing: '0 0 0 3px #009eff2a',
  disabled: '#00000044',
  overlay: 'rgb(15 23 42 / 36%)',
  floating: '#ffffff',
  pad: '#00000006',
  padHover: '#0000000f',
  skeletonShimmer: 'rgb(255 255 255 / 18%)',
};

export const lightTheme: Theme = {
  mode: 'light',
  colors: lightColors,
  shadows: {
    sm: 'inset 0 0 0 1px #0000001f, inset 0 1.5px 2px 0 #00000006, inset 0 1.5px 2px 0 rgb(0 0 0 / 10%)',
    md: '0 0 0 1px #0000000f, 0 2px 3px -2px #0000000f, 0 3px 12px -4px rgb(0 0 0 / 10%), 0 4px 16px -8px rgb(0 0 0 / 10%)',
    overlay: '0 24px 70px rgb(15 23 42 / 22%)',
    section: '0 8px 26px rgb(15 23 42 / 8%)',
    focus: '0 0 0 3px #009eff2a',
  },
  status: statusOf(lightColors),
  toast: { background: 'rgb(255 255 255 / 5%)', shadow: '0 16px 40px rgb(15 23 42 / 16%)', ...toastTiming },
  scrollbar: {
    thumb: 'color-mix(in srgb, var(--vui-bg) 95%, var(--vui-text) 5%)',
    thumbHover: 'color-mix(in srgb, var(--vui-bg) 92%, var(--vui-text) 8%)',
    track: 'transparent',
  },
  ...shared,
};

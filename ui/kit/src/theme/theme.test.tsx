import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import { compositeOver, parseColor } from './color';
import { themeToCssVariables } from './cssVariables';
import { mergeTheme } from './mergeTheme';
import { ThemeProvider } from './ThemeProvider';
import { darkTheme, lightTheme } from './themes';

const TONE_SUFFIXES = ['base', 'text', 'surface', 'border', 'contrast'];
const EXPECTED_ORDER = [
  'bg',
  'panel',
  'panel-2',
  'section-bg',
  'section-opaque-bg',
  'control-bg',
  'control-hover-bg',
  'border',
  'border-strong',
  'text',
  'muted',
  'soft',
  'soft-hover',
  ...['primary', 'secondary', 'neutral', 'success', 'warning', 'danger', 'info'].flatMap((tone) =>
    TONE_SUFFIXES.map((suffix) => `${tone}-${suffix}`),
  ),
  'selected-bg',
  'disabled',
  'overlay-bg',
  'floating-bg',
  'pad-bg',
  'pad-hover-bg',
  'skeleton-shimmer',
  'shadow-sm',
  'shadow-md',
  'shadow-overlay',
  'section-shadow',
  'shadow-focus',
  'ring',
  'radius',
  'radius-sm',
  'radius-xl',
  ...['px', 'xs', 'sm', 'md', 'lg', 'xl', 'xxl', 'section', 'page'].map((key) => `space-${key}`),
  ...['compact', 'tablet', 'desktop', 'wide'].map((key) => `breakpoint-${key}`),
  'font-family',
  'font-family-mono',
  'title-size',
  'heading-size',
  'body-size',
  'compact-size',
  'label-size',
  'line-height',
  'heading-line-height',
  'weight-regular',
  'weight-medium',
  'weight-bold',
  'letter-spacing',
  ...['neutral', 'primary', 'secondary', 'success', 'warning', 'danger', 'info'].flatMap((tone) => [
    `status-${tone}`,
    `status-${tone}-text`,
    `status-${tone}-soft`,
    `status-${tone}-border`,
  ]),
  'motion-fast',
  'motion-duration',
  'motion-slow',
  'motion-ease',
  'z-sticky',
  'z-dropdown',
  'z-overlay',
  'z-modal',
  'z-toast',
  'toast-bg',
  'toast-blur',
  'toast-shadow',
  'toast-animation-duration',
  'toast-exit-duration',
  'toast-progress-height',
  'scrollbar-thumb',
  'scrollbar-thumb-hover',
  'scrollbar-track',
  'state-hover-opacity',
  'state-active-opacity',
  'state-disabled-opacity',
  'state-loading-opacity',
  'state-selected-opacity',
  'state-focus-ring-width',
  'density-compact-control',
  'density-regular-control',
  'density-spacious-control',
  'page-padding',
  'section-gap',
  'button-radius',
  'button-font-weight',
  'table-cell-padding-y',
  'table-header-height',
  'field-gap',
  'modal-max-width',
].map((name) => `--vui-${name}`);

// The application's violet overrides, as the page passes them.
const violet = {
  base: '#7c3aed',
  text: '#c4b5fd',
  surface: 'rgb(124 58 237 / 16%)',
  border: 'rgb(167 139 250 / 34%)',
  contrast: '#ffffff',
};
const appOverrides = {
  colors: {
    control: 'rgb(255 255 255 / 3%)',
    primary: violet,
    info: violet,
    success: violet,
    selected: 'rgb(124 58 237 / 15%)',
  },
  components: { buttonRadius: '10px' },
};

describe('theme custom properties', () => {
  it('come in their fixed order', () => {
    expect(Object.keys(themeToCssVariables(darkTheme))).toEqual(EXPECTED_ORDER);
  });

  it.each([
    [
      'dark',
      darkTheme,
      {
        '--vui-section-opaque-bg': 'rgb(10 10 10)',
        '--vui-control-bg': 'transparent',
        '--vui-radius': '8px',
        '--vui-radius-sm': '6px',
        '--vui-z-toast': '120',
        '--vui-toast-blur': '6px',
        '--vui-state-hover-opacity': '0.065',
      },
    ],
    [
      'light',
      lightTheme,
      {
        '--vui-section-opaque-bg': 'rgb(248 248 249)',
        '--vui-soft-hover': '#008ff519',
        '--vui-status-warning-text': '#ab6400',
      },
    ],
  ])('hold the %s values', (_mode, theme, expected) => {
    expect(themeToCssVariables(theme)).toMatchObject(expected);
  });

  it('merge overrides one level deep, keeping the base mode and untouched tone fields', () => {
    const merged = mergeTheme(darkTheme, { mode: 'light', colors: { primary: { base: '#123456' } } });
    expect(merged.mode).toBe('dark');
    expect(merged.colors.primary).toEqual({ ...darkTheme.colors.primary, base: '#123456' });
    expect(merged.colors.bg).toBe(darkTheme.colors.bg);
    const app = themeToCssVariables(mergeTheme(darkTheme, appOverrides));
    expect(app).toMatchObject({
      '--vui-control-bg': 'rgb(255 255 255 / 3%)',
      '--vui-success-base': '#7c3aed',
      '--vui-button-radius': '10px',
    });
  });

  it.each([
    ['a dark control in light mode', 'rgb(0 0 0 / 60%)', 'transparent'],
    ['a light control in light mode', 'rgb(0 0 0 / 5%)', 'rgb(0 0 0 / 5%)'],
    ['an unreadable control', 'hsl(0 0% 0%)', 'hsl(0 0% 0%)'],
  ])('give %s its background', (_case, control, expected) => {
    const theme = mergeTheme(lightTheme, { colors: { control } });
    expect(themeToCssVariables(theme)['--vui-control-bg']).toBe(expected);
  });

  it.each([
    [false, '0px'],
    [12, '12px'],
    ['1rem', '1rem'],
  ] as const)('write toast blur %s as %s', (blur, expected) => {
    expect(themeToCssVariables(mergeTheme(darkTheme, { toast: { blur } }))['--vui-toast-blur']).toBe(expected);
  });

  it('leave an unreadable section colour uncomposited', () => {
    const theme = mergeTheme(darkTheme, { colors: { section: 'var(--x)' } });
    expect(themeToCssVariables(theme)['--vui-section-opaque-bg']).toBe('var(--x)');
  });
});

describe('colour reading', () => {
  it.each([
    ['transparent', { r: 0, g: 0, b: 0, a: 0 }],
    ['#fff', { r: 255, g: 255, b: 255, a: 1 }],
    ['#0a0B0c', { r: 10, g: 11, b: 12, a: 1 }],
    ['rgb(300, -4, 12.6)', { r: 255, g: 0, b: 13, a: 1 }],
    ['rgba(1, 2, 3, 0.5)', { r: 1, g: 2, b: 3, a: 0.5 }],
    ['rgb(1 2 3 / 40%)', { r: 1, g: 2, b: 3, a: 0.4 }],
    ['rgb(1 2 3 / 7)', { r: 1, g: 2, b: 3, a: 1 }],
    ['#12345678', null],
    ['rgb(1 2)', null],
    ['red', null],
  ])('reads %s', (text, expected) => {
    expect(parseColor(text)).toEqual(expected);
  });

  it('composites by alpha, rounding each channel', () => {
    expect(compositeOver('rgb(255 255 255 / 4%)', '#000')).toEqual({ r: 10, g: 10, b: 10, a: 1 });
    expect(compositeOver('transparent', '#123')).toEqual({ r: 17, g: 34, b: 51, a: 1 });
  });
});

describe('ThemeProvider', () => {
  it('renders the kit root and mirrors the tokens onto the document root until unmount', () => {
    const root = document.documentElement;
    root.style.setProperty('--vui-bg', 'pink');
    const { container, unmount, rerender } = render(
      <ThemeProvider defaultMode="light" className="app" style={{ '--vui-extra': '1px' } as never} testId="theme" />,
    );
    const element = container.firstElementChild as HTMLElement;
    expect(element.className).toBe('vui-root app');
    expect(element.dataset.vuiTheme).toBe('light');
    expect(element.style.getPropertyValue('--vui-bg')).toBe('#ffffff');
    expect(root.dataset.vuiTheme).toBe('light');
    expect(root.style.getPropertyValue('--vui-bg')).toBe('#ffffff');
    expect(root.style.getPropertyValue('--vui-extra')).toBe('1px');

    rerender(<ThemeProvider mode="dark" testId="theme" />);
    expect(root.dataset.vuiTheme).toBe('dark');
    expect(root.style.getPropertyValue('--vui-extra')).toBe('');

    unmount();
    expect(root.style.getPropertyValue('--vui-bg')).toBe('pink');
    expect(root.style.getPropertyValue('--vui-panel')).toBe('');
    expect(root.hasAttribute('data-vui-theme')).toBe(false);
    root.style.removeProperty('--vui-bg');
  });
});

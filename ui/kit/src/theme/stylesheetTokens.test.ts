import { describe, expect, it } from 'vitest';

import tokens from '../styles/tokens.css?raw';
import { themeToCssVariables } from './cssVariables';
import { darkTheme, lightTheme } from './themes';

function declarations(selectorStart: string): Record<string, string> {
  const start = tokens.indexOf(selectorStart);
  const block = tokens.slice(tokens.indexOf('{', start) + 1, tokens.indexOf('}', start));
  return Object.fromEntries(
    [...block.matchAll(/(--vui-[\w-]+):\s*([^;]+);/g)].map((match) => [
      match[1] as string,
      (match[2] as string).trim(),
    ]),
  );
}

describe('the stylesheet defaults', () => {
  it('declare every light token, with the floating background and light success base of the stylesheet', () => {
    const light = declarations(':root,');
    expect({ ...light }).toMatchObject({
      ...themeToCssVariables(lightTheme),
      '--vui-floating-bg': 'var(--vui-panel)',
      '--vui-success-base': '#0f9f6e',
      '--vui-section-opacity': '100%',
      '--vui-shadow-soft': 'rgb(0 0 0 / 12%)',
    });
  });

  it('declare the dark colours that differ', () => {
    const dark = declarations(":root[data-vui-theme='dark']");
    const expected = themeToCssVariables(darkTheme);
    for (const [name, value] of Object.entries(dark)) {
      if (name === '--vui-shadow-soft') expect(value).toBe('rgb(0 0 0 / 48%)');
      else expect([name, value]).toEqual([name, expected[name]]);
    }
    expect(dark['--vui-text']).toBe('#eeeeee');
  });
});

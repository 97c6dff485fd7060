import { describe, expect, it } from 'vitest';

import { extractStyleProps } from './styleProps';

describe('extractStyleProps', () => {
  it.each([
    [{ fs: 1 }, { fontSize: '4px' }],
    [{ fs: 14 }, { fontSize: '14px' }],
    [{ fs: 5 }, { fontSize: '24px' }],
    [{ g: '2' }, { gap: '8px' }],
    [
      { p: 9, mx: 0 },
      { padding: '64px', marginInline: '0' },
    ],
    [
      { w: '50%', h: 1.5 },
      { width: '50%', height: '1.5px' },
    ],
    [{ m: '12' }, { margin: '12' }],
    [{ size: 3 }, { width: '12px', height: '12px' }],
    [
      { minW: 2, maxWidth: 4 },
      { minWidth: '8px', maxWidth: '16px' },
    ],
    [{ r: 7 }, { borderRadius: '999px' }],
    [{ r: '8' }, { borderRadius: '8' }],
    [{ r: 9 }, { borderRadius: '9px' }],
    [{ lh: 1.5 }, { lineHeight: '1.5' }],
    [
      { a: 'c', j: 'sb' },
      { alignItems: 'center', justifyContent: 'space-between' },
    ],
    [
      { a: 'b', j: 'se' },
      { alignItems: 'baseline', justifyContent: 'space-evenly' },
    ],
    [
      { col: true, wrap: true },
      { flexDirection: 'column', flexWrap: 'wrap' },
    ],
    [
      { row: false, nowrap: true, inline: true },
      { flexWrap: 'nowrap', display: 'inline-flex' },
    ],
    [{ truncate: true }, { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }],
    [
      { fw: 650, ta: 'end', color: 'red', flexGrow: 1 },
      { fontWeight: 650, textAlign: 'end', color: 'red', flexGrow: 1 },
    ],
    [{ m: null, p: undefined }, {}],
  ])('%o gives %o', (props, style) => {
    const { systemStyle, restProps } = extractStyleProps(props as never);
    expect(systemStyle).toEqual(style);
    expect(restProps).toEqual({});
  });

  it('passes other props through unchanged', () => {
    const { restProps } = extractStyleProps({ id: 'x', onClick: undefined, 'aria-label': 'y', g: 1 });
    expect(restProps).toEqual({ id: 'x', onClick: undefined, 'aria-label': 'y' });
  });

  it('turns every responsive-capable prop into per-breakpoint properties once one is responsive', () => {
    const { systemStyle, restProps } = extractStyleProps({ p: { initial: 1, md: 4 }, g: 2, lh: { lg: 1.2 }, a: 'c' });
    expect(systemStyle).toEqual({
      '--vui-sp-p-initial': '4px',
      '--vui-sp-p-md': '16px',
      '--vui-sp-g-initial': '8px',
      '--vui-sp-lh-lg': '1.2',
      alignItems: 'center',
    });
    expect(restProps).toEqual({ 'data-vui-responsive': 'p-initial p-md g-initial lh-lg' });
  });
});

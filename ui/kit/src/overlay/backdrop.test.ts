import { describe, expect, it } from 'vitest';

import { BACKDROP_ATTRIBUTE, holdBackdrop } from './backdrop';
import { OverlayManager } from './OverlayManager';

const LOWER = { blur: '10px', duration: '380ms', ease: 'ease' };
const UPPER = { blur: '4px', duration: '200ms', ease: 'linear' };

describe('backdrop marks', () => {
  it('show the earliest holder, hand over when it releases first, and restore the element', () => {
    const manager = new OverlayManager();
    const page = document.createElement('div');
    page.style.setProperty('--vui-backdrop-ease', 'own');
    const lower = holdBackdrop(manager, [page], LOWER, 'opening');
    expect(page.getAttribute(BACKDROP_ATTRIBUTE)).toBe('opening');
    expect(page.style.getPropertyValue('--vui-backdrop-blur')).toBe('10px');

    const upper = holdBackdrop(manager, [page], UPPER, 'opening');
    upper.update('open', UPPER);
    expect(page.style.getPropertyValue('--vui-backdrop-blur')).toBe('10px');
    lower.update('closing', LOWER);
    expect(page.getAttribute(BACKDROP_ATTRIBUTE)).toBe('closing');

    lower.release();
    expect(page.getAttribute(BACKDROP_ATTRIBUTE)).toBe('open');
    expect(page.style.getPropertyValue('--vui-backdrop-blur')).toBe('4px');
    upper.release();
    upper.release();
    expect(page.hasAttribute(BACKDROP_ATTRIBUTE)).toBe(false);
    expect(page.style.getPropertyValue('--vui-backdrop-blur')).toBe('');
    expect(page.style.getPropertyValue('--vui-backdrop-ease')).toBe('own');
    expect(manager.backdropElements.size).toBe(0);
  });
});

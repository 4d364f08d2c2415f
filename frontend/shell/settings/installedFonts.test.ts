import { afterEach, describe, expect, it, vi } from 'vitest';
import { checkFontStack, fontIsInstalled, installedFontStack } from './installedFonts';

describe('installedFontStack', () => {
  const have = new Set(['"Noto Sans CJK SC"', 'Arial']);
  const judge = (family: string) => (family === 'Unknowable' ? null : have.has(family));

  it.each([
    ['missing families are left out, generics stay', '"Microsoft YaHei", "微软雅黑", sans-serif', 'sans-serif'],
    ['present families keep their place', '"Segoe UI", Arial, sans-serif', 'Arial, sans-serif'],
    ['quoted names with commas and spaces stay whole', '"A, B", "Noto Sans CJK SC", serif', '"Noto Sans CJK SC", serif'],
    ['a family that cannot be judged stays', 'Unknowable, KaiTi, serif', 'Unknowable, serif'],
    ['generic names in any case', 'SimSun, Monospace, SYSTEM-UI', 'Monospace, SYSTEM-UI'],
    ['a stack left with nothing is kept whole', 'SimSun, "宋体"', 'SimSun, "宋体"'],
  ])('%s', (_what, stack, expected) => {
    expect(installedFontStack(stack, judge)).toBe(expected);
  });
});

describe('measuring families in the page', () => {
  afterEach(() => vi.restoreAllMocks());

  // A layout where only "Present Sans" exists: a probe is as wide as the first family of its
  // list that exists, and each family has its own width.
  const widths: Record<string, number> = { '"Present Sans"': 300, monospace: 310, serif: 280 };
  function fakeLayout() {
    return vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const families = this.style.fontFamily.split(',').map((f) => f.trim());
      const width = families.map((f) => widths[f]).find((w) => w !== undefined) ?? 0;
      return { width } as DOMRect;
    });
  }

  it('tells present from missing families in one pass and removes its probes', () => {
    const layout = fakeLayout();
    checkFontStack('"Present Sans", "Missing Sans", sans-serif');
    const calls = layout.mock.calls.length;
    expect(fontIsInstalled('"Present Sans"')).toBe(true);
    expect(fontIsInstalled('"Missing Sans"')).toBe(false);
    expect(layout.mock.calls.length).toBe(calls); // remembered, not measured again
    expect(installedFontStack('"Missing Sans", "Present Sans", sans-serif')).toBe('"Present Sans", sans-serif');
    expect(document.body.children).toHaveLength(0);
  });

  it('keeps a family when nothing is laid out (no widths to compare)', () => {
    expect(fontIsInstalled('"Never Measured"')).toBeNull();
    expect(installedFontStack('"Never Measured", serif')).toBe('"Never Measured", serif');
  });
});

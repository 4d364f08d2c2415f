import { describe, expect, it } from 'vitest';
import {
  clampIntoArea,
  defaultBubblePosition,
  formatBubblePosition,
  parseBubblePosition,
  readStoredBubblePosition,
  toLogicalPosition,
} from './bubblePosition';

describe('parseBubblePosition', () => {
  it.each([
    ['{"x":120,"y":80}', { x: 120, y: 80 }],
    ['{"x":-30.5,"y":1e3}', { x: -30.5, y: 1000 }],
    ['{"x":"100","y":50}', { x: 100, y: 50 }],
    ['{"x":" 7 ","y":"0x10"}', { x: 7, y: 16 }],
    ['{"y":2,"x":1,"extra":true}', { x: 1, y: 2 }],
    ['{"x":100}', null],
    ['{"x":"abc","y":1}', null],
    ['{"x":{},"y":1}', null],
    ['{"x":[1,2],"y":1}', null],
    ['{"x":"Infinity","y":1}', null],
    ['{}', null],
    ['[1,2]', null],
    ['"{\\"x\\":1,\\"y\\":2}"', null],
    ['42', null],
    ['null', null],
    ['not json', null],
    ['{"x":1,"y":2', null],
    ['', null],
    [null, null],
    [undefined, null],
  ])('%j gives %j', (text, expected) => {
    expect(parseBubblePosition(text)).toEqual(expected);
  });

  it('reads the local-storage copy, and nothing when storage fails', () => {
    expect(readStoredBubblePosition()).toBeNull();
    window.localStorage.setItem('sorvanel_bubble_pos', '{"x":3,"y":4}');
    expect(readStoredBubblePosition()).toEqual({ x: 3, y: 4 });
    const broken = Object.getPrototypeOf(window.localStorage) as Storage;
    const original = broken.getItem;
    broken.getItem = () => {
      throw new Error('denied');
    };
    try {
      expect(readStoredBubblePosition()).toBeNull();
    } finally {
      broken.getItem = original;
    }
  });
});

describe('bubble positions', () => {
  it.each([
    [1920, 1040, { x: 1840, y: 960 }],
    [1280, 800, { x: 1200, y: 720 }],
    [1366.5, 767.9, { x: 1286, y: 687 }],
    [70, 50, { x: 0, y: 0 }],
  ])('the default on a %s x %s screen is %j', (availWidth, availHeight, expected) => {
    expect(defaultBubblePosition({ availWidth, availHeight })).toEqual(expected);
  });

  it.each([
    [{ x: 301, y: 150 }, 1.5, { x: 201, y: 100 }],
    [{ x: 301, y: 151 }, 2, { x: 151, y: 76 }],
    [{ x: -301, y: -3 }, 2, { x: -150, y: -1 }],
    [{ x: 640, y: 480 }, 1, { x: 640, y: 480 }],
  ])('physical %j at scale %s is logical %j (halves up)', (physical, scale, expected) => {
    expect(toLogicalPosition(physical, scale)).toEqual(expected);
  });

  it('is stored as compact JSON with x before y', () => {
    expect(formatBubblePosition({ y: 100, x: 201 } as { x: number; y: number })).toBe('{"x":201,"y":100}');
  });

  const area = { x: 0, y: 0, width: 1280, height: 800 };
  const secondScreen = { x: 1920, y: 30, width: 1280, height: 994 };
  it.each([
    ['inside stays', { x: 300, y: 200 }, area, { x: 300, y: 200 }],
    ['right edge exactly', { x: 1220, y: 740 }, area, { x: 1220, y: 740 }],
    ['past the right and bottom', { x: 1840, y: 960 }, area, { x: 1220, y: 740 }],
    ['above and left', { x: -500, y: -20 }, area, { x: 0, y: 0 }],
    ['partly off the right edge', { x: 1250, y: 10 }, area, { x: 1220, y: 10 }],
    ['below a top panel of another monitor', { x: 2000, y: 5 }, secondScreen, { x: 2000, y: 30 }],
    ['an area smaller than the window', { x: 50, y: 50 }, { x: 10, y: 20, width: 40, height: 40 }, { x: 10, y: 20 }],
  ])('clamp: %s', (_what, position, into, expected) => {
    expect(clampIntoArea(position, into)).toEqual(expected);
  });
});

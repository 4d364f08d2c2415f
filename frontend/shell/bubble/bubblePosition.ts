// Where the floating window sits: the stored position's text, its defaults and its limits.
import { readLocal } from '../storage';

/** The floating window's top-left corner in logical pixels. */
export interface BubblePosition {
  x: number;
  y: number;
}

/** The floating window is this many logical pixels wide and high. */
export const BUBBLE_SIZE = 60;
/** Gap between the default position and the screen's bottom-right corner. */
const DEFAULT_MARGIN = 20;

/** The settings-table key the position is stored under. */
export const BUBBLE_POSITION_SETTING = 'bubble_position';
/** The local-storage copy, read when the settings table has none. */
export const BUBBLE_POSITION_STORAGE_KEY = 'sorvanel_bubble_pos';

/**
 * A stored text as a position, or null. Members are taken as numbers the ordinary way (so "120"
 * reads as 120); anything that does not give two finite numbers is null. No rounding, no bounds.
 */
export function parseBubblePosition(text: string | null | undefined): BubblePosition | null {
  if (!text) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const record = value as Record<string, unknown>;
  const x = typeof record.x === 'number' ? record.x : Number(record.x);
  const y = typeof record.y === 'number' ? record.y : Number(record.y);
  return Number.isFinite(x) && Number.isFinite(y) ? { x, y } : null;
}

/** The position in this page's local storage, or null (also when storage cannot be read). */
export function readStoredBubblePosition(): BubblePosition | null {
  return parseBubblePosition(readLocal(BUBBLE_POSITION_STORAGE_KEY));
}

/** The stored form: {"x":..,"y":..}, keys in that order, no spaces. */
export function formatBubblePosition(position: BubblePosition): string {
  return JSON.stringify({ x: position.x, y: position.y });
}

/** Bottom-right of the screen's available area, 20 px in from both edges. */
export function defaultBubblePosition(screen: { availWidth: number; availHeight: number }): BubblePosition {
  return {
    x: Math.max(0, Math.floor(screen.availWidth - BUBBLE_SIZE - DEFAULT_MARGIN)),
    y: Math.max(0, Math.floor(screen.availHeight - BUBBLE_SIZE - DEFAULT_MARGIN)),
  };
}

/** A physical position in logical pixels, each rounded to the nearest whole pixel (halves up). */
export function toLogicalPosition(physical: BubblePosition, scaleFactor: number): BubblePosition {
  return { x: Math.round(physical.x / scaleFactor), y: Math.round(physical.y / scaleFactor) };
}

/**
 * Moves a position the least so that the whole window lies inside `area`; an area smaller than
 * the window keeps its top-left corner.
 */
export function clampIntoArea(
  position: BubblePosition,
  area: { x: number; y: number; width: number; height: number },
): BubblePosition {
  const clamp = (v: number, start: number, length: number) =>
    Math.max(start, Math.min(v, start + length - BUBBLE_SIZE));
  return { x: clamp(position.x, area.x, area.width), y: clamp(position.y, area.y, area.height) };
}

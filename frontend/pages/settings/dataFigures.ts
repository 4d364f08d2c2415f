// The data tab's stored auto-clean period and the way it writes its figures and folders.
import { AUTO_CLEAN_DAYS_KEY } from '../../shell/app/startupSteps';

// The auto-clean period in days ("7", "30", "90") or "off"; the shell applies it at start.
export { AUTO_CLEAN_DAYS_KEY };

export const AUTO_CLEAN_CHOICES = ['off', '7', '30', '90'] as const;
const DEFAULT_AUTO_CLEAN_DAYS = '30';
// Older versions stored the Chinese label of "off".
const LEGACY_OFF = '关闭';

/** The stored period: "30" when missing, empty or unreadable, "off" for the old label, else as stored. */
export function loadAutoCleanDays(): string {
  try {
    const stored = window.localStorage.getItem(AUTO_CLEAN_DAYS_KEY);
    if (stored === null || stored === '') return DEFAULT_AUTO_CLEAN_DAYS;
    return stored === LEGACY_OFF ? 'off' : stored;
  } catch {
    return DEFAULT_AUTO_CLEAN_DAYS;
  }
}

export function saveAutoCleanDays(value: string): void {
  try {
    window.localStorage.setItem(AUTO_CLEAN_DAYS_KEY, value);
  } catch (err) {
    console.error('保存自动清理设置失败', err);
  }
}

export interface Figure {
  value: string;
  /** An i18n key, or a unit written the same in both languages. */
  unit: string;
}

const HOUR_MS = 3_600_000;
const MINUTE_MS = 60_000;
const MIB = 1_048_576;

/** A total duration: whole minutes below an hour (halves upward), else hours with one decimal. */
export function durationFigure(totalMs: number): Figure {
  if (totalMs >= HOUR_MS) return { value: (totalMs / HOUR_MS).toFixed(1), unit: 'dataSettings.hours' };
  return { value: String(Math.round(totalMs / MINUTE_MS)), unit: 'dataSettings.minutes' };
}

/** A file size: whole KB below one MB (halves upward), else MB with one decimal. */
export function sizeFigure(bytes: number): Figure {
  if (bytes >= MIB) return { value: (bytes / MIB).toFixed(1), unit: 'MB' };
  return { value: String(Math.round(bytes / 1024)), unit: 'KB' };
}

/**
 * The folder holding a file: the path up to its last separator ("\" or "/"). A path without a
 * separator, or ending in one, is handed back unchanged.
 */
export function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (cut < 0 || cut === path.length - 1) return path;
  // A file right under the root lies in the root itself.
  return cut === 0 ? path.slice(0, 1) : path.slice(0, cut);
}

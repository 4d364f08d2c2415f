// Start-up steps of the main window that only touch storage and the history: the history's
// auto-clean by age and the home page's hotwords text.
import { invoke } from '../../bridge';
import { logger } from '../logger';
import { readLocal } from '../storage';

export const AUTO_CLEAN_DAYS_KEY = 'sorvanel_auto_clean_days';
export const TEMP_KEYWORDS_KEY = 'sorvanel_temp_keywords';
const DEFAULT_AUTO_CLEAN_DAYS = '30';

/** The stored auto-clean period in days, or null when cleaning is off ("off", "关闭", "0", no number). */
export function autoCleanDays(stored: string | null): number | null {
  const value = stored ?? DEFAULT_AUTO_CLEAN_DAYS;
  if (value === '关闭') return null;
  const m = /^\d+/.exec(value);
  const days = m ? Number(m[0]) : NaN;
  return Number.isSafeInteger(days) && days > 0 ? days : null;
}

/** Deletes the history older than the stored period; not waited for, and only logged. */
export function autoCleanHistory(): Promise<void> {
  const days = autoCleanDays(readLocal(AUTO_CLEAN_DAYS_KEY));
  if (days === null) return Promise.resolve();
  return invoke('delete_transcriptions_before_days', { days }).then(
    (count) => {
      if (typeof count === 'number' && count > 0) logger.info(`[自动清理] 已删除 ${count} 条超过 ${days} 天的历史记录`);
    },
    (err: unknown) => logger.warn('[自动清理] 失败:', err),
  );
}

export function readTempKeywords(): string {
  return readLocal(TEMP_KEYWORDS_KEY) ?? '';
}

/** Keeps the hotwords text for the next start; an empty text removes the key. */
export function storeTempKeywords(text: string): void {
  try {
    if (text) window.localStorage.setItem(TEMP_KEYWORDS_KEY, text);
    else window.localStorage.removeItem(TEMP_KEYWORDS_KEY);
  } catch {
    // kept in memory only
  }
}

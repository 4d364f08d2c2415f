// Levelled console logger. The level is fixed once per page load; debug and info are never
// printed, whatever is stored, so a dropped message costs one comparison.

export const LOG_LEVEL_KEY = 'sorvanel_log_level';

export type LogLevel = 'silent' | 'error' | 'warn' | 'info' | 'debug';

export const LOG_LEVEL_RANK: Record<LogLevel, number> = {
  silent: 0,
  error: 1,
  warn: 2,
  info: 3,
  debug: 4,
};

function normalise(value: unknown): LogLevel | null {
  if (typeof value !== 'string') return null;
  const v = value.trim().toLowerCase();
  return Object.prototype.hasOwnProperty.call(LOG_LEVEL_RANK, v) ? (v as LogLevel) : null;
}

/** The effective level for a stored value: "silent", "error" or "warn". */
export function resolveLogLevel(stored: unknown): LogLevel {
  const level = normalise(stored) ?? 'warn';
  return level === 'debug' || level === 'info' ? 'warn' : level;
}

function readStoredLevel(): unknown {
  try {
    return window.localStorage.getItem(LOG_LEVEL_KEY);
  } catch {
    return null;
  }
}

export interface Logger {
  readonly level: LogLevel;
  debug(...args: unknown[]): void;
  info(...args: unknown[]): void;
  warn(...args: unknown[]): void;
  error(...args: unknown[]): void;
}

export function createLogger(level: LogLevel): Logger {
  const allows = (l: LogLevel) => level !== 'silent' && LOG_LEVEL_RANK[level] >= LOG_LEVEL_RANK[l];
  return {
    level,
    debug: (...args) => {
      if (allows('debug')) console.debug(...args);
    },
    info: (...args) => {
      if (allows('info')) console.info(...args);
    },
    warn: (...args) => {
      if (allows('warn')) console.warn(...args);
    },
    error: (...args) => {
      if (allows('error')) console.error(...args);
    },
  };
}

export const logger: Logger = createLogger(resolveLogLevel(readStoredLevel()));

import { describe, expect, it, vi } from 'vitest';
import { createLogger, LOG_LEVEL_KEY, resolveLogLevel, type LogLevel } from './logger';

describe('logger level', () => {
  it.each<[unknown, LogLevel]>([
    [null, 'warn'],
    [undefined, 'warn'],
    ['', 'warn'],
    ['verbose', 'warn'],
    ['warn', 'warn'],
    ['error', 'error'],
    ['silent', 'silent'],
    ['  DEBUG ', 'warn'],
    ['debug', 'warn'],
    ['info', 'warn'],
    ['Error', 'error'],
    [' SILENT\n', 'silent'],
    [3, 'warn'],
  ])('stored %j gives %s', (stored, level) => {
    expect(resolveLogLevel(stored)).toBe(level);
  });

  it.each<[LogLevel, string[]]>([
    ['silent', []],
    ['error', ['error']],
    ['warn', ['warn', 'error']],
    // Not reachable from storage, but the rank table still holds for them.
    ['info', ['info', 'warn', 'error']],
    ['debug', ['debug', 'info', 'warn', 'error']],
  ])('at %s prints %j', (level, printed) => {
    const methods = ['debug', 'info', 'warn', 'error'] as const;
    const spies = Object.fromEntries(methods.map((m) => [m, vi.spyOn(console, m).mockImplementation(() => {})]));
    const log = createLogger(level);
    for (const m of methods) log[m]('[Test]', m, 42);
    for (const m of methods) {
      if (printed.includes(m)) expect(spies[m]).toHaveBeenCalledWith('[Test]', m, 42);
      else expect(spies[m]).not.toHaveBeenCalled();
    }
  });

  it('reads the stored level once, when the module is first evaluated', async () => {
    window.localStorage.setItem(LOG_LEVEL_KEY, ' Error ');
    vi.resetModules();
    const { logger } = await import('./logger');
    expect(logger.level).toBe('error');
    window.localStorage.setItem(LOG_LEVEL_KEY, 'silent');
    expect(logger.level).toBe('error');
  });

  it('treats unreadable storage as no value', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.resetModules();
    const { logger } = await import('./logger');
    expect(logger.level).toBe('warn');
  });
});

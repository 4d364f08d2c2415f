import { describe, expect, it, vi } from 'vitest';
import { AUTO_CLEAN_DAYS_KEY, durationFigure, folderOf, loadAutoCleanDays, saveAutoCleanDays, sizeFigure } from './dataFigures';

describe('figures of the data tab', () => {
  it.each<[number, string, string]>([
    [0, '0', 'dataSettings.minutes'],
    [29_999, '0', 'dataSettings.minutes'],
    [30_000, '1', 'dataSettings.minutes'],
    [3_599_000, '60', 'dataSettings.minutes'],
    [3_599_999, '60', 'dataSettings.minutes'],
    [3_600_000, '1.0', 'dataSettings.hours'],
    [5_400_000, '1.5', 'dataSettings.hours'],
    // Summed over records, not rounded per record: 3 × 400 ms is more than a second.
    [1_200, '0', 'dataSettings.minutes'],
    [360_000_000, '100.0', 'dataSettings.hours'],
  ])('%i ms of speech: %s %s', (ms, value, unit) => {
    expect(durationFigure(ms)).toEqual({ value, unit });
  });

  it.each<[number, string, string]>([
    [0, '0', 'KB'],
    [511, '0', 'KB'],
    [512, '1', 'KB'],
    [1_048_575, '1024', 'KB'],
    [1_048_576, '1.0', 'MB'],
    [1_572_864, '1.5', 'MB'],
    [10_737_418_240, '10240.0', 'MB'],
  ])('a database of %i bytes: %s %s', (bytes, value, unit) => {
    expect(sizeFigure(bytes)).toEqual({ value, unit });
  });

  it.each<[string, string]>([
    ['/home/u/.local/share/sorvanel-cloud/transcriptions.db', '/home/u/.local/share/sorvanel-cloud'],
    ['C:\\Users\\u\\AppData\\Roaming\\sorvanel-cloud\\transcriptions.db', 'C:\\Users\\u\\AppData\\Roaming\\sorvanel-cloud'],
    ['C:\\Users\\u/mixed/transcriptions.db', 'C:\\Users\\u/mixed'],
    ['D:/data\\transcriptions.db', 'D:/data'],
    ['/transcriptions.db', '/'],
    ['transcriptions.db', 'transcriptions.db'],
    ['/home/u/folder/', '/home/u/folder/'],
    ['C:\\data\\', 'C:\\data\\'],
    ['', ''],
  ])('the folder of %j is %j', (path, folder) => {
    expect(folderOf(path)).toBe(folder);
  });
});

describe('stored auto-clean period', () => {
  it.each<[string | null, string]>([
    [null, '30'],
    ['', '30'],
    ['关闭', 'off'],
    ['off', 'off'],
    ['7', '7'],
    ['90', '90'],
    ['15', '15'],
  ])('stored %j reads %j', (stored, expected) => {
    if (stored !== null) window.localStorage.setItem(AUTO_CLEAN_DAYS_KEY, stored);
    expect(loadAutoCleanDays()).toBe(expected);
  });

  it('a storage that throws reads "30"; a failed write is only logged', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(loadAutoCleanDays()).toBe('30');
    expect(() => saveAutoCleanDays('7')).not.toThrow();
    expect(error.mock.calls.map((c) => c[0])).toEqual(['保存自动清理设置失败']);
  });
});

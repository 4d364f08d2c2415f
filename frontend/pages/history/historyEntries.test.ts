import { describe, expect, it } from 'vitest';
import { i18n } from '../../shell/i18n';
import { record } from '../../test/fakeHistory';
import {
  cardText,
  formatHistoryDuration,
  formatLatency,
  getSinceBound,
  groupByDay,
  metaLine,
  parseCreatedAt,
  sinceSeconds,
  toHistoryEntry,
  type DayFilter,
} from './historyEntries';
import { useTimeZone } from '../../test/timeZone';

// Dates here are read in China's zone (UTC+8, no daylight saving), as most users' are.
useTimeZone('Asia/Shanghai');

const zh = i18n.getFixedT('zh-CN');
const en = i18n.getFixedT('en-US');
// 5 March 2026, 14:00 in Shanghai.
const NOW = new Date('2026-03-05T14:00:00+08:00');

describe('parseCreatedAt', () => {
  it.each([
    ['2025-03-01 23:30:00', '2025-03-01T23:30:00.000Z', [2025, 2, 2, 7, 30]],
    ['2025-03-01T23:30:00+08:00', '2025-03-01T15:30:00.000Z', [2025, 2, 1, 23, 30]],
  ])('%s is UTC %s', (text, iso, [y, mo, d, h, mi]) => {
    const date = parseCreatedAt(text, NOW);
    expect(date.toISOString()).toBe(iso);
    expect([date.getFullYear(), date.getMonth(), date.getDate(), date.getHours(), date.getMinutes()]).toEqual([y, mo, d, h, mi]);
  });

  it('a text that does not parse is now', () => {
    expect(parseCreatedAt('yesterday-ish', NOW).getTime()).toBe(NOW.getTime());
  });
});

describe('toHistoryEntry', () => {
  it('leaves out null fields and rounds the length to whole seconds', () => {
    const entry = toHistoryEntry(record(7, '2026-03-05 06:00:00', { duration_ms: 1500, stt_latency_ms: 0, ai_tokens: 3 }), NOW);
    expect(entry).toEqual({
      id: 7,
      originalText: '记录 7',
      timestamp: new Date('2026-03-05T06:00:00Z'),
      durationSec: 2,
      sttLatencyMs: 0,
      aiTokens: 3,
    });
  });

  it.each([
    [null, undefined],
    [0, undefined],
    [400, 0],
    [499, 0],
    [500, 1],
    [-3000, undefined],
  ])('duration_ms %s gives durationSec %s', (ms, sec) => {
    expect(toHistoryEntry(record(1, '2026-03-05 06:00:00', { duration_ms: ms }), NOW).durationSec).toBe(sec);
  });
});

describe('day ranges', () => {
  const midnight = new Date('2026-03-05T00:00:00+08:00').getTime();
  it.each<[DayFilter, number]>([
    ['today', midnight],
    ['3days', midnight - 2 * 86_400_000],
    ['7days', midnight - 6 * 86_400_000],
    ['30days', midnight - 29 * 86_400_000],
    ['all', 0],
  ])('%s starts at %i ms', (filter, bound) => {
    expect(getSinceBound(filter, NOW)).toBe(bound);
    expect(sinceSeconds(filter, NOW)).toBe(Math.floor(bound / 1000));
  });
});

describe('groupByDay', () => {
  const at = (created: string, id: number) => toHistoryEntry(record(id, created), NOW);

  it('keeps days of the same month and day in different years apart and names the year outside this one', () => {
    const entries = [
      at('2026-03-05 01:00:00', 1), // today 09:00
      at('2026-03-04 17:30:00', 2), // 5 March 01:30 local: still today
      at('2026-03-04 15:59:59', 3), // 4 March 23:59:59: yesterday
      at('2026-03-01 04:00:00', 4),
      at('2025-03-05 04:00:00', 5), // same month and day, a year earlier
      at('2025-03-04 16:30:00', 6), // 5 March 2025 00:30 local
    ];
    const groups = groupByDay(entries, zh, NOW);
    expect(groups.map((g) => [g.key, g.entries.map((e) => e.id)])).toEqual([
      ['2026-3-5', [1, 2]],
      ['2026-3-4', [3]],
      ['2026-3-1', [4]],
      ['2025-3-5', [5, 6]],
    ]);
    expect(groups[0]!.label).toBe('今天');
    expect(groups[1]!.label).toBe('昨天');
    expect(groups[2]!.label).not.toMatch(/2026/);
    expect(groups[3]!.label).toMatch(/2025/);
    expect(groups[3]!.label).not.toBe(groups[0]!.label);
  });

  it('keeps the store order of first appearance, also when days come back later', () => {
    const groups = groupByDay([at('2026-03-01 04:00:00', 1), at('2026-03-05 01:00:00', 2), at('2026-03-01 05:00:00', 3)], en, NOW);
    expect(groups.map((g) => [g.label === 'Today' ? 'Today' : g.key, g.entries.map((e) => e.id)])).toEqual([
      ['2026-3-1', [1, 3]],
      ['Today', [2]],
    ]);
  });
});

describe('formatHistoryDuration', () => {
  it.each([
    [0, '0秒', '0s'],
    [59, '59秒', '59s'],
    [61, '1分1秒', '1m 1s'],
    [120, '2分钟', '2min'],
    [3661, '1小时1分', '1h 1m'],
    [-5, '0秒', '0s'],
    [NaN, '0秒', '0s'],
  ])('%s s is %s / %s', (seconds, chinese, english) => {
    expect(formatHistoryDuration(seconds, zh)).toBe(chinese);
    expect(formatHistoryDuration(seconds, en)).toBe(english);
  });
});

describe('formatLatency', () => {
  it.each([
    [850, '850ms'],
    [999.6, '1000ms'],
    [1000, '1.0s'],
    [1234, '1.2s'],
  ])('%s ms is %s', (ms, text) => {
    expect(formatLatency(ms)).toBe(text);
  });
});

describe('metaLine', () => {
  const base = record(1, '2026-03-05 06:07:00', { duration_ms: 61_000, stt_latency_ms: 850, ai_latency_ms: 1234 });
  const time = new Date('2026-03-05T06:07:00Z').toLocaleString(undefined, { month: 'numeric', day: 'numeric', hour: '2-digit', minute: '2-digit' });

  it.each([
    ['everything', {}, true, `${time} · 语音 1分1秒 · 转录 850ms · AI 1.2s`],
    ['input tokens only', { ai_input_tokens: 120, ai_output_tokens: 0 }, true, `${time} · 语音 1分1秒 · 转录 850ms · AI 1.2s · ↑120`],
    ['both tokens', { ai_input_tokens: 120, ai_output_tokens: 45 }, true, `${time} · 语音 1分1秒 · 转录 850ms · AI 1.2s · ↑120/↓45`],
    ['tokens switched off', { ai_input_tokens: 120, ai_output_tokens: 45 }, false, `${time} · 语音 1分1秒 · 转录 850ms · AI 1.2s`],
    ['a sub-second voice and zero times', { duration_ms: 400, stt_latency_ms: 0, ai_latency_ms: 0 }, true, time],
    ['negative times', { duration_ms: -5, stt_latency_ms: -1, ai_latency_ms: -2 }, true, time],
  ])('%s', (_case, fields, showTokens, line) => {
    expect(metaLine(toHistoryEntry({ ...base, ...fields }, NOW), zh, showTokens)).toBe(line);
  });
});

describe('cardText', () => {
  it.each([
    [
      'translated and optimised',
      { translated_text: 'Hello', optimized_text: '你好。' },
      { titleKey: 'history.translated', content: 'Hello', optimizedText: '你好。', originalText: '你好', statusColor: '#8b5cf6' },
    ],
    ['optimised only', { optimized_text: '你好。' }, { titleKey: 'history.aiOptimized', content: '你好。', originalText: '你好', statusColor: '#10b981' }],
    ['plain', {}, { titleKey: 'history.voiceRecord', content: '你好', statusColor: '#3b82f6' }],
    ['empty texts count as absent', { translated_text: '', optimized_text: '' }, { titleKey: 'history.voiceRecord', content: '你好', statusColor: '#3b82f6' }],
  ])('%s', (_case, fields, expected) => {
    expect(cardText(toHistoryEntry(record(1, '2026-03-05 06:00:00', { original_text: '你好', ...fields }), NOW))).toEqual(expected);
  });
});

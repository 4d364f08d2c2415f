import { describe, expect, it } from 'vitest';
import { record } from '../../test/fakeHistory';
import { toHistoryEntry } from './historyEntries';
import { useTimeZone } from '../../test/timeZone';
import { defaultExportName, exportContent } from './historyExport';

useTimeZone('Asia/Shanghai');

// A translated record whose texts hold a comma, a quote and a line feed, and a plain one.
const entries = [
  toHistoryEntry(
    record(12, '2026-03-05 06:07:09', {
      original_text: '你好，"世界"\n第二行',
      optimized_text: '你好，“世界”。',
      translated_text: 'Hello, "world"',
      audio_path: '/rec/a,b.wav',
      duration_ms: 61_000,
      stt_latency_ms: 850,
      ai_latency_ms: 1234,
      ai_input_tokens: 120,
      ai_output_tokens: 45,
    }),
  ),
  toHistoryEntry(record(11, '2025-12-31 17:00:00', { original_text: 'plain' })),
];

describe('exportContent', () => {
  it('TXT: one block per record with the local time, the shown text, the AI text and the original', () => {
    expect(exportContent(entries, 'txt')).toBe(
      '[2026-03-05 14:07:09]\nHello, "world"\nAI 优化：你好，“世界”。\n原文：你好，"世界"\n第二行\n' +
        '\n' +
        '[2026-01-01 01:00:00]\nplain\n',
    );
  });

  it('JSON: every record with its UTC time, absent values as null', () => {
    const text = exportContent(entries, 'json');
    expect(text.endsWith(']\n')).toBe(true);
    expect(JSON.parse(text)).toEqual([
      {
        id: 12,
        time: '2026-03-05T06:07:09.000Z',
        originalText: '你好，"世界"\n第二行',
        optimizedText: '你好，“世界”。',
        translatedText: 'Hello, "world"',
        audioPath: '/rec/a,b.wav',
        durationSec: 61,
        sttLatencyMs: 850,
        aiLatencyMs: 1234,
        aiInputTokens: 120,
        aiOutputTokens: 45,
      },
      {
        id: 11,
        time: '2025-12-31T17:00:00.000Z',
        originalText: 'plain',
        optimizedText: null,
        translatedText: null,
        audioPath: null,
        durationSec: null,
        sttLatencyMs: null,
        aiLatencyMs: null,
        aiInputTokens: null,
        aiOutputTokens: null,
      },
    ]);
  });

  it('CSV: a byte-order mark, a header, quoted fields with doubled quotes, CRLF line ends', () => {
    const bytes = new TextEncoder().encode(exportContent(entries, 'csv'));
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(new TextDecoder().decode(bytes.slice(3))).toBe(
      'id,time,original_text,optimized_text,translated_text,duration_sec,stt_latency_ms,ai_latency_ms,audio_path\r\n' +
        '12,2026-03-05 14:07:09,"你好，""世界""\n第二行",你好，“世界”。,"Hello, ""world""",61,850,1234,"/rec/a,b.wav"\r\n' +
        '11,2026-01-01 01:00:00,plain,,,,,,\r\n',
    );
  });

  it.each(['txt', 'json', 'csv'] as const)('%s of no records is a valid empty file', (format) => {
    const text = exportContent([], format);
    if (format === 'json') expect(JSON.parse(text)).toEqual([]);
    else if (format === 'csv') expect(text.trim().split('\r\n')).toHaveLength(1);
    else expect(text).toBe('');
  });
});

describe('defaultExportName', () => {
  it('names the local moment and the format', () => {
    expect(defaultExportName('csv', new Date('2026-03-05T06:07:09Z'))).toBe('history-20260305-140709.csv');
  });
});

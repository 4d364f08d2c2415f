// The history export files: plain text for reading, JSON for programs, CSV for spreadsheets.
import type { DialogFilter } from '../../bridge';
import { cardText, type HistoryEntry } from './historyEntries';

export type ExportFormat = 'txt' | 'json' | 'csv';

export const EXPORT_FORMATS: readonly ExportFormat[] = ['txt', 'json', 'csv'];

export const EXPORT_FILTERS: Record<ExportFormat, DialogFilter> = {
  txt: { name: '文本文件', extensions: ['txt'] },
  json: { name: 'JSON 文件', extensions: ['json'] },
  csv: { name: 'CSV 文件', extensions: ['csv'] },
};

const two = (n: number) => String(n).padStart(2, '0');

/** Local "YYYY-MM-DD HH:MM:SS". */
export function localDateTime(d: Date): string {
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** "history-YYYYMMDD-HHMMSS.<ext>" at the given local moment. */
export function defaultExportName(format: ExportFormat, now: Date = new Date()): string {
  const stamp = `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}-${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
  return `history-${stamp}.${format}`;
}

/** One block per record: the local time, the shown text, then the AI text and the original as the card labels them. */
function toText(entries: readonly HistoryEntry[]): string {
  return entries
    .map((entry) => {
      const card = cardText(entry);
      const lines = [`[${localDateTime(entry.timestamp)}]`, card.content];
      if (card.optimizedText) lines.push(`AI 优化：${card.optimizedText}`);
      if (card.originalText) lines.push(`原文：${card.originalText}`);
      return `${lines.join('\n')}\n`;
    })
    .join('\n');
}

const orNull = <T>(v: T | undefined): T | null => (v === undefined ? null : v);

function toJson(entries: readonly HistoryEntry[]): string {
  const rows = entries.map((e) => ({
    id: e.id,
    time: e.timestamp.toISOString(),
    originalText: e.originalText,
    optimizedText: orNull(e.optimizedText),
    translatedText: orNull(e.translatedText),
    audioPath: orNull(e.audioPath),
    durationSec: orNull(e.durationSec),
    sttLatencyMs: orNull(e.sttLatencyMs),
    aiLatencyMs: orNull(e.aiLatencyMs),
    aiInputTokens: orNull(e.aiInputTokens),
    aiOutputTokens: orNull(e.aiOutputTokens),
  }));
  return `${JSON.stringify(rows, null, 2)}\n`;
}

/** A CSV field: quoted when it holds a comma, a quote or a line break, quotes doubled. */
function csvField(value: string | number | undefined): string {
  if (value === undefined) return '';
  const text = String(value);
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

const CSV_COLUMNS = [
  'id',
  'time',
  'original_text',
  'optimized_text',
  'translated_text',
  'duration_sec',
  'stt_latency_ms',
  'ai_latency_ms',
  'audio_path',
] as const;

function toCsv(entries: readonly HistoryEntry[]): string {
  const rows = entries.map((e) =>
    [
      e.id,
      localDateTime(e.timestamp),
      e.originalText,
      e.optimizedText,
      e.translatedText,
      e.durationSec,
      e.sttLatencyMs,
      e.aiLatencyMs,
      e.audioPath,
    ]
      .map(csvField)
      .join(','),
  );
  // The byte-order mark lets spreadsheet programs read the file as UTF-8; lines end in CRLF.
  return `\uFEFF${[CSV_COLUMNS.join(','), ...rows].join('\r\n')}\r\n`;
}

/** The file content of an export of these entries, in their order. */
export function exportContent(entries: readonly HistoryEntry[], format: ExportFormat): string {
  if (format === 'json') return toJson(entries);
  if (format === 'csv') return toCsv(entries);
  return toText(entries);
}

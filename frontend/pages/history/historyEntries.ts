// The history page's form of a stored record, the day ranges, the day groups and the card's
// meta line. Everything here is pure: "now" is an argument where it matters.
import type { TranscriptionRecord } from '../../bridge';

/** One history record as the page shows it; a null field of the record is left out. */
export interface HistoryEntry {
  id: number;
  originalText: string;
  optimizedText?: string;
  translatedText?: string;
  audioPath?: string;
  /** Local date-time of the record. */
  timestamp: Date;
  durationSec?: number;
  sttLatencyMs?: number;
  aiTokens?: number;
  aiInputTokens?: number;
  aiOutputTokens?: number;
  aiLatencyMs?: number;
}

export type DayFilter = 'today' | '3days' | '7days' | '30days' | 'all';

/** The day ranges in menu order, each with the key of its label. */
export const DAY_FILTERS: readonly { id: DayFilter; labelKey: string }[] = [
  { id: 'today', labelKey: 'history.today' },
  { id: '3days', labelKey: 'history.last3days' },
  { id: '7days', labelKey: 'history.last7days' },
  { id: '30days', labelKey: 'history.last30days' },
  { id: 'all', labelKey: 'history.all' },
];

export const PAGE_SIZE = 100;
const DAY_MS = 86_400_000;

/**
 * The store's UTC "YYYY-MM-DD HH:MM:SS" as a date-time; an ISO text (with "T") is read as it
 * stands, and a text that does not parse counts as now.
 */
export function parseCreatedAt(text: string, now: Date = new Date()): Date {
  const iso = text.includes('T') ? text : `${text.replace(' ', 'T')}Z`;
  const parsed = new Date(iso);
  return Number.isNaN(parsed.getTime()) ? new Date(now.getTime()) : parsed;
}

const present = (v: number | null): v is number => typeof v === 'number' && Number.isFinite(v);

export function toHistoryEntry(r: TranscriptionRecord, now: Date = new Date()): HistoryEntry {
  const entry: HistoryEntry = { id: r.id, originalText: r.original_text ?? '', timestamp: parseCreatedAt(r.created_at, now) };
  if (r.optimized_text !== null) entry.optimizedText = r.optimized_text;
  if (r.translated_text !== null) entry.translatedText = r.translated_text;
  if (r.audio_path !== null) entry.audioPath = r.audio_path;
  // A negative length is no length.
  if (present(r.duration_ms) && r.duration_ms > 0) entry.durationSec = Math.round(r.duration_ms / 1000);
  if (present(r.stt_latency_ms)) entry.sttLatencyMs = r.stt_latency_ms;
  if (present(r.ai_tokens)) entry.aiTokens = r.ai_tokens;
  if (present(r.ai_input_tokens)) entry.aiInputTokens = r.ai_input_tokens;
  if (present(r.ai_output_tokens)) entry.aiOutputTokens = r.ai_output_tokens;
  if (present(r.ai_latency_ms)) entry.aiLatencyMs = r.ai_latency_ms;
  return entry;
}

function localMidnight(now: Date): number {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
}

/** Lower bound of a day range in milliseconds (0 for all): today's local midnight minus whole days. */
export function getSinceBound(filter: DayFilter, now: Date = new Date()): number {
  const midnight = localMidnight(now);
  switch (filter) {
    case 'today':
      return midnight;
    case '3days':
      return midnight - 2 * DAY_MS;
    case '7days':
      return midnight - 6 * DAY_MS;
    case '30days':
      return midnight - 29 * DAY_MS;
    default:
      return 0;
  }
}

/** The bound as the store takes it: Unix seconds, rounded down; 0 means no bound. */
export function sinceSeconds(filter: DayFilter, now: Date = new Date()): number {
  return Math.floor(getSinceBound(filter, now) / 1000);
}

export type Translate = (key: string, values?: Record<string, unknown>) => string;

export interface DayGroup {
  /** Local calendar date, "YYYY-M-D". */
  key: string;
  label: string;
  entries: HistoryEntry[];
}

// Making a formatter is costly (about a millisecond each in the web view) and the default
// locale does not change while the page runs, so each kind is made once.
const formatters = new Map<string, Intl.DateTimeFormat>();
function formatIn(kind: string, options: Intl.DateTimeFormatOptions, date: Date): string {
  let f = formatters.get(kind);
  if (!f) formatters.set(kind, (f = new Intl.DateTimeFormat(undefined, options)));
  return f.format(date);
}

const dayKey = (d: Date) => `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;

/**
 * Groups entries by their local calendar date, in the order their first entries come. Days
 * outside the current year carry the year in their heading.
 */
export function groupByDay(entries: readonly HistoryEntry[], t: Translate, now: Date = new Date()): DayGroup[] {
  const today = dayKey(now);
  const yesterday = dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));
  const groups = new Map<string, DayGroup>();
  for (const entry of entries) {
    const key = dayKey(entry.timestamp);
    let group = groups.get(key);
    if (!group) {
      let label: string;
      if (key === today) label = t('history.today');
      else if (key === yesterday) label = t('history.yesterday');
      else {
        label =
          entry.timestamp.getFullYear() === now.getFullYear()
            ? formatIn('day', { month: 'long', day: 'numeric' }, entry.timestamp)
            : formatIn('dayOfYear', { year: 'numeric', month: 'long', day: 'numeric' }, entry.timestamp);
      }
      group = { key, label, entries: [] };
      groups.set(key, group);
    }
    group.entries.push(entry);
  }
  return [...groups.values()];
}

/** Whole seconds as the page writes a length; a negative or unreadable value counts as 0. */
export function formatHistoryDuration(seconds: number, t: Translate): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  if (s < 60) return t('history.seconds', { count: s });
  const m = Math.floor(s / 60);
  const r = s % 60;
  if (m < 60) return r > 0 ? t('history.minSec', { min: m, sec: r }) : t('history.minutes', { count: m });
  return t('history.hourMin', { hour: Math.floor(m / 60), min: m % 60 });
}

/** "850ms" under a second, else seconds with one decimal ("1.0s"). */
export function formatLatency(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)}ms`;
  return `${(ms / 1000).toFixed(1)}s`;
}

/** A time or count worth showing: a finite number above 0. */
const shown = (v: number | undefined): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;

/** The card's meta line: time, voice length, recognition and AI latency, tokens. */
export function metaLine(entry: HistoryEntry, t: Translate, showTokens: boolean): string {
  const parts = [
    formatIn('meta', { month: 'numeric', day: 'numeric', hour: '2-digit', minute: '2-digit' }, entry.timestamp),
  ];
  if (shown(entry.durationSec)) parts.push(`${t('history.voice')} ${formatHistoryDuration(entry.durationSec, t)}`);
  if (shown(entry.sttLatencyMs)) parts.push(`${t('history.stt')} ${formatLatency(entry.sttLatencyMs)}`);
  if (shown(entry.aiLatencyMs)) parts.push(`AI ${formatLatency(entry.aiLatencyMs)}`);
  if (showTokens) {
    const tokens: string[] = [];
    if (shown(entry.aiInputTokens)) tokens.push(`↑${entry.aiInputTokens}`);
    if (shown(entry.aiOutputTokens)) tokens.push(`↓${entry.aiOutputTokens}`);
    if (tokens.length) parts.push(tokens.join('/'));
  }
  return parts.filter((p) => p !== '').join(' · ');
}

const filled = (text: string | undefined): text is string => typeof text === 'string' && text !== '';

export interface EntryCardText {
  titleKey: string;
  content: string;
  optimizedText?: string;
  originalText?: string;
  statusColor: string;
}

/** What a card shows of an entry: the translation, else the optimised text, else the original. */
export function cardText(entry: HistoryEntry): EntryCardText {
  const translated = filled(entry.translatedText);
  const optimized = filled(entry.optimizedText);
  const text: EntryCardText = {
    titleKey: translated ? 'history.translated' : optimized ? 'history.aiOptimized' : 'history.voiceRecord',
    content: translated ? entry.translatedText! : optimized ? entry.optimizedText! : entry.originalText,
    statusColor: translated ? '#8b5cf6' : optimized ? '#10b981' : '#3b82f6',
  };
  if (translated && optimized) text.optimizedText = entry.optimizedText;
  if (translated || optimized) text.originalText = entry.originalText;
  return text;
}

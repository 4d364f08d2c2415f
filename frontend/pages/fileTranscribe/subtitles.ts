// Times, SRT cues and the two export texts of a file transcription. The subtitle viewer and both
// exports read the same list (`shownSubtitles`), so a file holds exactly what the viewer showed.
import type { FileSegment, FileTranscribeResult } from './fileScenes';

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

/** Whole milliseconds of a time in seconds; anything that is not a positive finite number is 0. */
function wholeMs(seconds: number): number {
  return Number.isFinite(seconds) && seconds > 0 ? Math.round(seconds * 1000) : 0;
}

/**
 * "HH:MM:SS,mmm" (hours widen past 99). The time is rounded to whole milliseconds before it is
 * split, so 1.001 s (1.000999… as a double) is written 00:00:01,001.
 */
export function formatSrtTime(seconds: number): string {
  const ms = wholeMs(seconds);
  const h = Math.floor(ms / 3_600_000);
  const m = Math.floor(ms / 60_000) % 60;
  const s = Math.floor(ms / 1000) % 60;
  return `${pad(h)}:${pad(m)}:${pad(s)},${pad(ms % 1000, 3)}`;
}

/** "MM:SS", minutes not wrapped at 60: 75.9 is 01:15, 3725 is 62:05. */
export function formatMinutesSeconds(seconds: number): string {
  const s = Math.floor(wholeMs(seconds) / 1000);
  return `${pad(Math.floor(s / 60))}:${pad(s % 60)}`;
}

/** "M:SS" of a length in milliseconds: 65000 is 1:05. */
export function formatDurationShort(milliseconds: number): string {
  const s = Number.isFinite(milliseconds) && milliseconds > 0 ? Math.floor(milliseconds / 1000) : 0;
  return `${Math.floor(s / 60)}:${pad(s % 60)}`;
}

/** Seconds of "HH:MM:SS,mmm" (or with a point); a text of fewer than four numbers is 0. */
export function parseSrtTime(text: string): number {
  const parts = text.split(/[:,.]/);
  if (parts.length < 4) return 0;
  const [h, m, s, ms] = parts.slice(0, 4).map((p) => (/^\d+$/.test(p.trim()) ? Number.parseInt(p, 10) : NaN));
  const value = h! * 3600 + m! * 60 + s! + ms! / 1000;
  return Number.isFinite(value) ? value : 0;
}

export interface SrtCue {
  start: number;
  end: number;
  text: string;
}

const CUE_NUMBER = /^\d+[ \t]*$/;
const CUE_TIMES = /^(\d{2}:\d{2}:\d{2}[,.]\d{3})[ \t]*-->[ \t]*(\d{2}:\d{2}:\d{2}[,.]\d{3})[ \t]*$/;

/**
 * The cues of an SRT text: a number line, a time line, then the first line of the cue's text
 * (blank lines between them skipped). A cue without text is dropped; text of any other shape
 * gives no cues.
 */
export function parseSrtCues(text: string): SrtCue[] {
  const lines = text.trim().split(/\r?\n/);
  const cues: SrtCue[] = [];
  const nextFilled = (from: number) => {
    let i = from;
    while (i < lines.length && lines[i]!.trim() === '') i++;
    return i;
  };
  const timesAfterNumber = (at: number) => {
    if (at >= lines.length || !CUE_NUMBER.test(lines[at]!.trim())) return null;
    const timeAt = nextFilled(at + 1);
    const times = timeAt < lines.length ? CUE_TIMES.exec(lines[timeAt]!.trim()) : null;
    return times ? { timeAt, start: times[1]!, end: times[2]! } : null;
  };
  let i = 0;
  while (i < lines.length) {
    const head = timesAfterNumber(i);
    if (!head) {
      i++;
      continue;
    }
    const textAt = nextFilled(head.timeAt + 1);
    // A cue whose text is missing: the next cue starts right away.
    if (textAt >= lines.length || timesAfterNumber(textAt)) {
      i = textAt;
      continue;
    }
    const cueText = lines[textAt]!.trim();
    if (cueText !== '') cues.push({ start: parseSrtTime(head.start), end: parseSrtTime(head.end), text: cueText });
    i = textAt + 1;
  }
  return cues;
}

/** The segments as the language model gets them: "[MM:SS] [说话人 k] text", one per line. */
export function formatSegmentsForAi(segments: readonly FileSegment[]): string {
  return segments
    .map((s) => `[${formatMinutesSeconds(s.start)}] ${s.speaker !== null ? `[说话人 ${s.speaker + 1}] ` : ''}${s.text}`)
    .join('\n');
}

/** A post-processed text that is blank or "无" counts as none. */
export function presentAiText(text: string | null | undefined): string | null {
  if (typeof text !== 'string') return null;
  const t = text.trim();
  return t === '' || t === '无' ? null : text;
}

// The tags the model was given (and asked to keep) at the start of each line: a time and a
// speaker, possibly followed by a colon.
const LEADING_TAG = /^\s*(?:\[\d{1,3}:\d{2}(?::\d{2})?(?:[.,]\d{1,3})?\]|\[说话人\s*\d+\][ \t]*[:：]?)[ \t]*/;

/** A line of AI text without the leading time and speaker tags the model copied from its input. */
export function stripLineTags(line: string): string {
  let rest = line;
  for (let m = LEADING_TAG.exec(rest); m && m[0] !== ''; m = LEADING_TAG.exec(rest)) rest = rest.slice(m[0].length);
  return rest;
}

/** The non-blank lines of an AI text, tags removed. */
export function aiLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map(stripLineTags)
    .filter((l) => l.trim() !== '');
}

/** One row of the subtitle viewer and one cue or line of an export. */
export type SubtitleItem = FileSegment;

/**
 * What the viewer lists, and so what is exported. With the AI text chosen: its cues when it is
 * SRT-shaped; else the segments with the AI lines as their texts when there is exactly one line
 * per segment; else (and without the AI choice) the segments as the server sent them.
 */
export function shownSubtitles(result: FileTranscribeResult, showOptimized: boolean): SubtitleItem[] {
  const segments = result.segments ?? [];
  const ai = showOptimized ? presentAiText(result.optimizedText) : null;
  if (ai !== null) {
    const cues = parseSrtCues(ai);
    if (cues.length > 0) return cues.map((c) => ({ ...c, speaker: null }));
    const lines = aiLines(ai);
    if (lines.length === segments.length) return segments.map((s, i) => ({ ...s, text: lines[i]! }));
  }
  return segments;
}

const speakerLabel = (item: SubtitleItem) => (item.speaker !== null ? `[说话人${item.speaker + 1}] ` : '');

/** SRT cues of a list, numbered from 1; with `labels`, each text starts with its speaker. */
export function srtText(items: readonly SubtitleItem[], labels: boolean): string {
  return items
    .map((it, i) => `${i + 1}\n${formatSrtTime(it.start)} --> ${formatSrtTime(it.end)}\n${labels ? speakerLabel(it) : ''}${it.text}\n`)
    .join('\n');
}

/** The SRT file of a result with segments, as the viewer shows them with `showOptimized`. */
export function SrtExport(result: FileTranscribeResult, showOptimized: boolean): string {
  return srtText(shownSubtitles(result, showOptimized), true);
}

/**
 * The text file of a result: with segments, one line per shown item with its speaker; without,
 * the AI text when there is one, else the recognised text.
 */
export function TxtExport(result: FileTranscribeResult, showOptimized: boolean): string {
  if ((result.segments ?? []).length > 0) {
    return shownSubtitles(result, showOptimized)
      .map((it) => `${speakerLabel(it)}${it.text}`)
      .join('\n');
  }
  return presentAiText(result.optimizedText) ?? result.originalText;
}

/**
 * The save dialog's proposed name: the file's name without its last extension ("transcription"
 * when there is none), "_AI优化" while the AI text is chosen, then ".srt" or ".txt".
 */
export function exportFileName(fileName: string | null | undefined, type: 'srt' | 'txt', showOptimized: boolean): string {
  const name = fileName ?? '';
  const dot = name.lastIndexOf('.');
  const stem = (dot >= 0 ? name.slice(0, dot) : name) || 'transcription';
  return `${stem}${showOptimized ? '_AI优化' : ''}.${type}`;
}

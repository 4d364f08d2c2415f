// What the home page shows, worked out from its inputs: the connection status, the hotkey hint,
// the result card's inputs and the timings line under it.
import type { TFunction } from 'i18next';
import type { AiFailure } from '../../pipeline/useTranscriptionHandler';
import type { TranscriptionResult } from '../../pipeline/transcribeRecording';
import { trimUnicodeWhitespace } from '../../pipeline/text';
import type { ResultCardProps } from '../components/ResultCard';

/** The server check as the main window hands it to the home page; absent until the first check ends. */
export interface HomeSttStatus {
  status: 'ready' | 'disconnected';
  /** Connected and at least one model ready. */
  ready: boolean;
  init_state?: { initializing: boolean; stage: string; progress: number; error?: string | null } | null;
}

export interface StatusView {
  text: string;
  /** The dot's colour, a theme variable. */
  color: string;
}

export function statusView(sttStatus: HomeSttStatus | null | undefined, t: TFunction): StatusView {
  const provider = t('home.cloudProvider');
  if (!sttStatus) return { text: t('home.status.checking', { provider }), color: 'var(--warning)' };
  // A failed check wins over a stale ready flag.
  if (sttStatus.init_state?.error) return { text: t('home.status.failed', { provider }), color: 'var(--error)' };
  if (sttStatus.ready) return { text: t('home.status.connected', { provider }), color: 'var(--success)' };
  return { text: t('home.status.connecting', { provider }), color: 'var(--warning)' };
}

export const DEFAULT_RECORDING_HOTKEY = 'F11';
const DOUBLE_PRESS_KEY = /^F([1-9]|1[0-2])$/;

/** F1 to F12 start with a double press; every other hotkey with a single one. */
export function hotkeyHint(hotkey: string, t: TFunction): string {
  return DOUBLE_PRESS_KEY.test(hotkey) ? t('home.doublePressToRecord', { hotkey }) : t('home.pressToRecord', { hotkey });
}

/** The server's "无" or a blank text stands for no text. */
export function hasText(text: string | null | undefined): text is string {
  return typeof text === 'string' && trimUnicodeWhitespace(text) !== '' && text !== '无';
}

export interface ResultInputs {
  result: TranscriptionResult;
  aiText: string;
  aiFailure: AiFailure | null | undefined;
  enableTranslate: boolean;
  enableAIOptimize: boolean;
  showBilingual: boolean;
}

export const RESULT_COLORS = { failed: '#ef4444', processed: '#10b981', plain: '#3b82f6' } as const;

export function resultCardProps(
  { result, aiText, aiFailure, enableTranslate, enableAIOptimize, showBilingual }: ResultInputs,
  t: TFunction,
): ResultCardProps {
  const failed = !!aiFailure;
  const processed = aiText !== '';
  const showsPostProcessing = !failed && processed;
  let title: string;
  if (failed) title = t('home.result.transcribe');
  else if (enableTranslate) title = t('home.result.translate');
  else if (enableAIOptimize && processed) title = t('home.result.aiOptimize');
  else title = t('home.result.transcribe');
  return {
    content: processed ? aiText : result.text,
    optimizedText: showsPostProcessing && enableTranslate && hasText(result.optimized_text) ? result.optimized_text : undefined,
    originalText: showsPostProcessing ? result.text : undefined,
    originalLabel: t('home.label.currentOriginal'),
    enableBilingualCopy: enableTranslate && showBilingual,
    title,
    statusColor: failed ? RESULT_COLORS.failed : processed ? RESULT_COLORS.processed : RESULT_COLORS.plain,
  };
}

/** Milliseconds as "999ms" below a second, else as seconds with one decimal ("1.2s"). */
export function durationText(ms: number): string {
  return ms < 1000 ? `${Math.round(ms)}ms` : `${(ms / 1000).toFixed(1)}s`;
}

const present = (n: number | null | undefined): n is number => typeof n === 'number' && n !== 0 && Number.isFinite(n);

/** Local time of day as HH:MM in 24-hour form. */
export function clockText(at: Date): string {
  return `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`;
}

/** The parts of the line under the result: time of day, speech length, recognition time, AI time. */
export function resultLineParts(
  at: Date,
  result: TranscriptionResult,
  localAiLatencyMs: number | null | undefined,
  t: TFunction,
): string[] {
  const parts = [clockText(at)];
  if (present(result.duration_ms)) parts.push(t('home.time.voice', { seconds: Math.round(result.duration_ms / 1000) }));
  if (present(result.latency_ms)) parts.push(t('home.time.transcribe', { time: durationText(result.latency_ms) }));
  const ai = present(result.ai_latency_ms) ? result.ai_latency_ms : localAiLatencyMs;
  if (present(ai)) parts.push(t('home.time.ai', { time: durationText(ai) }));
  return parts;
}

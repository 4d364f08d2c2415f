// Where every finished dictation ends: read the cloud AI outcome or run the local AI step, keep
// what the home page shows, save the entry to the history, announce it and paste the final text
// into the focused application. Nothing here fails towards the caller: a failed save or paste is
// written to the console, a failed AI step shows as `aiError`.
import { useCallback, useRef, useState } from 'react';
import { invoke, isInShell } from '../bridge';
import { AppEvents, eventBus } from '../shell/eventBus';
import { getCustomTermsNote, getIndustrySelections } from '../pages/industry/industryConfig';
import { getEnabledUserNotes, type UserNote } from '../pages/settings/userNotes';
import { localAiProcessText } from './localAi';
import { trimUnicodeWhitespace } from './text';
import type { TranscriptionResult } from './transcribeRecording';

export interface TranscriptionHandlerOptions {
  enableAIOptimize: boolean;
  enableTranslate: boolean;
  /** Target language name. */
  translateTarget: string;
  /** "cloud": the server already ran the AI step; any other value: this hook runs it. */
  aiProcessMode: string;
  enableAutoPaste: boolean;
  /** Milliseconds to wait before the paste. */
  autoPasteDelay: number;
  /** Paste the source text and the translation together. */
  showBilingual: boolean;
  /** "standard", "minimal", "minutes" or "qna". */
  stylePreset: string;
}

/** A failed cloud AI step of the result on display, kept for a retry. */
export interface AiFailure {
  rawText: string;
  errorCode?: string;
  errorMessage?: string;
  retryAfterSeconds?: number;
  isRateLimited?: boolean;
}

export interface TranscriptionHandlerState {
  /** The AI step's text for display; empty: the recognised text is shown. */
  aiText: string;
  aiError: string | null;
  /** True while a local-mode handling runs, until its paste has finished. */
  aiProcessing: boolean;
  localAiLatencyMs: number | null;
  aiFailure: AiFailure | null;
  clearAiError: () => void;
  handleTranscribeComplete: (result: TranscriptionResult) => Promise<void>;
}

export const DEFAULT_RATE_LIMIT_RETRY_SECONDS = 30;
export const AI_FAILED_TEXT = 'AI 优化失败';
export const CUSTOM_TERMS_NOTE_ID = '__industry__';
const PASTE_KEY_DELAY_MS = 100;

/** The prompt style of a writing-style preset. */
export function mapStylePreset(preset: string): string {
  if (preset === 'minutes') return 'work';
  if (preset === 'qna') return 'qa';
  return preset;
}

export function rateLimitText(retryAfterSeconds?: number | null): string {
  return `AI 限流，建议 ${retryAfterSeconds || DEFAULT_RATE_LIMIT_RETRY_SECONDS}秒后重试`;
}

const two = (n: number) => String(n).padStart(2, '0');

/** "rec_", local date and time, and 8 random hex digits: rec_20250314_093005_4fa07c1e. */
export function makeFlowId(now: Date = new Date()): string {
  const random = crypto.getRandomValues(new Uint32Array(1))[0]!.toString(16).padStart(8, '0');
  const date = `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}`;
  const time = `${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
  return `rec_${date}_${time}_${random}`;
}

// Control characters from the server or a model must not reach the focused application as key
// input (a terminal would act on them); line feeds and tabs are text.
const PASTE_CONTROL_CHARS = /[\u0000-\u0008\u000B-\u001F\u007F-\u009F]/g;

export function sanitizePasteText(text: string): string {
  return text.replace(PASTE_CONTROL_CHARS, '');
}

/** Absent, empty and 0 all go to the store as null. */
function orNull<T extends string | number>(value: T | null | undefined): T | null {
  return value === undefined || value === null || value === '' || value === 0 ? null : value;
}

/** Saves one history entry through the core; outside the desktop shell it does nothing. */
export async function saveTranscription(
  originalText: string,
  optimizedText?: string | null,
  translatedText?: string | null,
  aiLatencyMs?: number | null,
  audioPath?: string | null,
  durationMs?: number | null,
  sttLatencyMs?: number | null,
): Promise<void> {
  if (!isInShell()) return;
  try {
    await invoke('save_transcription', {
      originalText,
      optimizedText: orNull(optimizedText),
      translatedText: orNull(translatedText),
      audioPath: orNull(audioPath),
      durationMs: orNull(durationMs),
      sttLatencyMs: orNull(sttLatencyMs),
      aiLatencyMs: orNull(aiLatencyMs),
    });
  } catch (err) {
    console.error('[useTranscriptionHandler] 保存转录记录失败:', err);
  }
}

export type PasteOptions = Pick<TranscriptionHandlerOptions, 'enableAutoPaste' | 'autoPasteDelay' | 'enableTranslate' | 'showBilingual'>;

/** Pastes the text (after the source text, in bilingual mode) into the focused application. */
export async function autoPaste(text: string, sourceText: string | undefined, options: PasteOptions): Promise<void> {
  if (!options.enableAutoPaste || !text) return;
  const bilingual = options.enableTranslate && options.showBilingual && !!sourceText;
  const pasted = sanitizePasteText(bilingual ? `${sourceText}\n${text}` : text);
  if (pasted === '') return;
  await new Promise((resolve) => setTimeout(resolve, options.autoPasteDelay));
  try {
    await invoke('paste_text', { text: pasted, delayMs: PASTE_KEY_DELAY_MS });
  } catch (err) {
    console.error('自动粘贴失败:', err);
  }
}

/** A post-processed text that counts: not blank and not the server's "无" (none). */
function isPresent(text: string | undefined | null): text is string {
  return typeof text === 'string' && trimUnicodeWhitespace(text) !== '' && text !== '无';
}

/** What the user sees for a failed request: "Error: ..." for the page's own, else the core's text. */
function failureText(err: unknown): string {
  return String(err);
}

interface StateSink {
  setAiText(v: string): void;
  setAiError(v: string | null): void;
  setAiProcessing(v: boolean): void;
  setLocalAiLatencyMs(v: number | null): void;
  setAiFailure(v: AiFailure | null): void;
}

function announce(): void {
  eventBus.emit(AppEvents.TRANSCRIPTION_SAVED);
}

async function handleCloud(result: TranscriptionResult, raw: string, o: TranscriptionHandlerOptions, s: StateSink) {
  const save = (optimized?: string, translated?: string, aiMs?: number) =>
    saveTranscription(raw, optimized, translated, aiMs, result.audio_path, result.duration_ms, result.latency_ms);

  if (result.ai_success === false) {
    console.warn('[useTranscriptionHandler] AI 处理失败:', {
      errorCode: result.ai_error_code,
      errorMessage: result.ai_error_message,
      rateLimited: result.ai_rate_limited,
      retryAfter: result.ai_retry_after_seconds,
    });
    const failure: AiFailure = { rawText: raw };
    if (result.ai_error_code !== undefined) failure.errorCode = result.ai_error_code;
    if (result.ai_error_message !== undefined) failure.errorMessage = result.ai_error_message;
    if (result.ai_retry_after_seconds !== undefined) failure.retryAfterSeconds = result.ai_retry_after_seconds;
    if (result.ai_rate_limited !== undefined) failure.isRateLimited = result.ai_rate_limited;
    s.setAiFailure(failure);
    s.setAiText(raw);
    s.setAiError(result.ai_rate_limited === true ? rateLimitText(result.ai_retry_after_seconds) : result.ai_error_message || AI_FAILED_TEXT);
    // This result has no AI time: a time left from an earlier result must not show beside it.
    s.setLocalAiLatencyMs(null);
    await save();
    announce();
    await autoPaste(raw, undefined, o);
    return;
  }

  s.setAiFailure(null);
  s.setLocalAiLatencyMs(result.ai_latency_ms ? result.ai_latency_ms : null);
  const optimized = isPresent(result.optimized_text) ? result.optimized_text : undefined;
  const translated = isPresent(result.translated_text) ? result.translated_text : undefined;
  let display = raw;
  let source: string | undefined;
  if (o.enableTranslate && translated !== undefined) {
    display = translated;
    source = optimized ?? raw;
  } else if (optimized !== undefined) {
    display = optimized;
    source = raw;
  }
  // A translation the server sent is kept even when translating is off.
  await save(optimized, translated, result.ai_latency_ms);
  announce();
  s.setAiText(display);
  s.setAiError(null);
  await autoPaste(display, source, o);
}

function promptNotes(): UserNote[] {
  const notes = getEnabledUserNotes();
  const terms = getCustomTermsNote();
  if (terms) notes.push({ id: CUSTOM_TERMS_NOTE_ID, content: terms, enabled: true, createdAt: 0 });
  return notes;
}

async function handleLocal(result: TranscriptionResult, raw: string, o: TranscriptionHandlerOptions, s: StateSink) {
  const flowId = makeFlowId();
  s.setAiError(null);
  s.setAiFailure(null);
  s.setAiText('');
  s.setAiProcessing(true);
  s.setLocalAiLatencyMs(null);
  const started = performance.now();
  const save = (optimized?: string, translated?: string, aiMs?: number) =>
    saveTranscription(raw, optimized, translated, aiMs, result.audio_path, result.duration_ms, result.latency_ms);

  try {
    const context = {
      style: mapStylePreset(o.stylePreset),
      industries: getIndustrySelections() ?? undefined,
      userNotes: promptNotes(),
      flowId,
      userId: '',
    };
    let optimized = raw;
    let final = raw;

    if (o.enableAIOptimize) {
      try {
        optimized = final = await localAiProcessText({ ...context, mode: 'optimize', text: raw });
      } catch (err) {
        s.setAiError(failureText(err));
        await save();
        await autoPaste(raw, undefined, o);
        announce();
        return;
      }
      if (!o.enableTranslate) s.setAiText(optimized);
    }

    if (o.enableTranslate) {
      try {
        final = await localAiProcessText({ ...context, mode: 'translate', text: optimized, translateTarget: o.translateTarget });
      } catch (err) {
        s.setAiError(failureText(err));
        await save(optimized !== raw ? optimized : undefined);
        await autoPaste(optimized, undefined, o);
        announce();
        return;
      }
      s.setAiText(final);
    }

    const latency = Math.round(performance.now() - started);
    s.setLocalAiLatencyMs(latency);
    await save(o.enableAIOptimize ? optimized : undefined, o.enableTranslate ? final : undefined, latency);
    announce();
    await autoPaste(final, raw, o);
  } finally {
    s.setAiProcessing(false);
  }
}

/** Handles one finished dictation with the options in force when it arrived. Never rejects. */
export async function handleTranscription(result: TranscriptionResult, options: TranscriptionHandlerOptions, sink: StateSink): Promise<void> {
  try {
    const raw = trimUnicodeWhitespace(result.text ?? '');
    if (raw === '') return;
    if (!options.enableAIOptimize && !options.enableTranslate) {
      await saveTranscription(raw, undefined, undefined, undefined, result.audio_path, result.duration_ms, result.latency_ms);
      announce();
      sink.setAiText('');
      sink.setAiError(null);
      sink.setAiFailure(null);
      sink.setLocalAiLatencyMs(null);
      await autoPaste(raw, undefined, options);
      return;
    }
    if (options.aiProcessMode === 'cloud') await handleCloud(result, raw, options, sink);
    else await handleLocal(result, raw, options, sink);
  } catch (err) {
    // Every step above catches its own failures; this only keeps a fault here from escaping.
    console.error('[useTranscriptionHandler] 处理转录结果失败:', err);
  }
}

export function useTranscriptionHandler(options: TranscriptionHandlerOptions): TranscriptionHandlerState {
  const [aiText, setAiText] = useState('');
  const [aiError, setAiError] = useState<string | null>(null);
  const [aiProcessing, setAiProcessing] = useState(false);
  const [localAiLatencyMs, setLocalAiLatencyMs] = useState<number | null>(null);
  const [aiFailure, setAiFailure] = useState<AiFailure | null>(null);

  // A handling runs with the options of the moment its result arrived.
  const optionsRef = useRef(options);
  optionsRef.current = options;

  const clearAiError = useCallback(() => {
    setAiError(null);
    setAiFailure(null);
  }, []);

  const handleTranscribeComplete = useCallback(
    (result: TranscriptionResult) =>
      handleTranscription(result, { ...optionsRef.current }, { setAiText, setAiError, setAiProcessing, setLocalAiLatencyMs, setAiFailure }),
    [],
  );

  return { aiText, aiError, aiProcessing, localAiLatencyMs, aiFailure, clearAiError, handleTranscribeComplete };
}

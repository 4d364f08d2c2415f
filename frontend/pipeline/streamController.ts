// One streamed dictation, from the captured audio to the recognised text: every 200 ms the new
// audio goes to a native voice-activity session, which hands back closed speech segments as
// Ogg/Opus; they are numbered 1, 2, 3 … and appended to a streaming session on the cloud server,
// re-sending whatever the server has not got. At the stop the last audio is flushed out of the
// native session and the server session is finalized into the dictation's result.
//
// Whenever the stream can no longer deliver the whole recording (the server session expired or
// went quiet, the native session is gone, a segment could not be encoded, the last audio could
// not be flushed, the finalize failed), the controller gives its sessions up, tells the user once
// and answers the stop with `fallback`: the recorder then uploads the recording in one piece.
import { invoke, type AudioSegment, type VadStreamConfig } from '../bridge';
import { logger } from '../shell/logger';
import {
  concatPcmChunks,
  floatToPcm16Base64,
  isSilent,
  isTooShort,
  measureLevel,
  PCM_SAMPLE_RATE,
  pcmDurationSeconds,
  trimTrailingSilence,
} from './pcm';
import {
  transcribeStreamAppend,
  transcribeStreamCancel,
  transcribeStreamFinalize,
  transcribeStreamStart,
  type ServerError,
  type StreamAppendSegment,
} from './serverClient';
import type { ServerConfig } from './serverConfig';
import { saveFullSessionAudio, type SpeechRange } from './sessionAudio';
import type { TranscriptionResult } from './transcribeRecording';

// ---- the page side of the native streaming commands

export function vadStreamStart(config: VadStreamConfig) {
  return invoke('vad_stream_start', { config });
}
export function vadStreamPush(sessionId: string, audioBase64: string) {
  return invoke('vad_stream_push', { sessionId, audioBase64 });
}
export function vadStreamFlush(sessionId: string, maxEndMs: number) {
  return invoke('vad_stream_flush', { sessionId, maxEndMs });
}
export function vadStreamCancel(sessionId: string) {
  return invoke('vad_stream_cancel', { sessionId });
}

// ---- fixed values

export const STREAM_VAD_CONFIG: Readonly<VadStreamConfig> = Object.freeze({
  min_silence_ms: 1000,
  pad_ms: 250,
  max_segment_ms: 15000,
  min_speech_ms: 250,
  enable_opus: true,
  use_silero: true,
  silero_threshold: 0.5,
});

export const PUSH_INTERVAL_MS = 200;
export const WATCHDOG_TICK_MS = 5000;
export const INACTIVITY_LIMIT_MS = 55_000;
/** How long a start may take before the recording goes on without streaming. */
export const START_LIMIT_MS = 3000;
/** Refused pushes in a row after which the native session counts as broken. */
export const MAX_PUSH_FAILURES = 3;
const SILENCE = { rmsThreshold: 0.008, peakThreshold: 0.02 };
const SHORTEST_RECORDING_S = 0.3;
const PAUSE_AFTER_TIMERS_MS = 100;
const MAX_PUSH_PASSES = 10;
const PAUSE_BETWEEN_PASSES_MS = 50;
const PAUSE_BEFORE_FLUSH_MS = 200;
const SHORTEST_FINAL_SEGMENT_MS = 200;
const DRAIN_LIMIT_MS = 800;
const RESEND_PASSES = 3;
const PAUSE_AFTER_RESEND_MS = 500;
const FINALIZE_WAIT_MISSING_MS = 3000;
const DEBUG_GAP_MS = 20;
const EXPIRED_CODES = ['SESSION_EXPIRED', 'SESSION_NOT_FOUND', 'INVALID_SESSION'];
/** The native side's answer for a session it no longer has. */
const NATIVE_SESSION_GONE = '会话不存在';

/** The one notice of a stream that can no longer deliver the recording. */
export const STREAM_LOST_NOTICE = '流式会话已中断，录音将在结束后整段上传';

// ---- records

export type NoticeType = 'info' | 'warning' | 'error';

export interface StreamControllerOptions {
  /** Every block captured so far for this recording, in order. */
  getPcmChunks(): readonly Float32Array[];
  log(line: string): void;
  notice(type: NoticeType, message: string): void;
  handleError(text: string): void;
  enableAIOptimize: boolean;
  enableTranslate: boolean;
  translateTarget: string;
  aiProcessMode: string;
  asrLanguage: string;
  style?: string;
  industries?: string;
  userNotes?: string;
  hotwords: string[];
  saveAudioSegments?: boolean;
}

export interface StreamMeta {
  dropped_seqs?: number[];
  [key: string]: unknown;
}

/**
 * What a stop gives: the result, nothing (nothing recognised, a cancelled recording), or
 * `fallback` when the recording must be uploaded in one piece instead.
 */
export interface StopOutcome {
  result?: TranscriptionResult;
  streamMeta?: StreamMeta;
  fallback?: true;
  /** With `fallback`: the session's speech, saved before the stream broke down. */
  audioPath?: string;
}

export interface StreamController {
  start(args: { serverConfig: ServerConfig }): Promise<boolean>;
  stopAndFinalize(): Promise<StopOutcome>;
  cleanup(): void;
  isInitialized(): boolean;
}

/**
 * Saves a recording (the PCM payload) as a file in the recordings folder; answers its path, or
 * why it could not be saved. Never rejects.
 */
export async function keepRecording(
  pcmBase64: string,
  sessionId: string,
  log: (line: string) => void,
): Promise<{ path?: string; error?: string }> {
  try {
    const path = await invoke('save_audio_file', { pcmBase64, sessionId });
    log(`[录音] 已保存: ${path}`);
    return { path };
  } catch (err) {
    console.error('[录音] 保存录音失败:', err);
    return { error: String(err) };
  }
}

/** An expired, unknown or foreign session, whatever the letter case or the text around it. */
export function isExpiredSessionCode(code: unknown): boolean {
  const upper = String(code ?? '').toUpperCase();
  return EXPIRED_CODES.some((c) => upper.includes(c));
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Thrown inside `start` when its work was given up (cancelled, or it took too long). */
class StartAbandoned extends Error {}

export function streamController(options: StreamControllerOptions): StreamController {
  const { getPcmChunks, log, notice, handleError } = options;

  let serverSessionId: string | null = null;
  let serverSessionToken: string | null = null;
  let vadSessionId: string | null = null;
  let lastSeq = 0;
  let pushedChunkCount = 0;
  const segmentCache = new Map<number, StreamAppendSegment>();
  const missingSeqs = new Set<number>();
  const pendingAppends = new Set<Promise<void>>();
  let lastAppendAt = performance.now();
  let speechRanges: SpeechRange[] = [];
  let initialized = false;
  let pushTimer: ReturnType<typeof setInterval> | undefined;
  let watchdogTimer: ReturnType<typeof setInterval> | undefined;
  let lastAppendedEndMs: number | null = null;
  // Audio the native side refused: it goes again, ahead of anything captured after it.
  let retryAudio: Float32Array | null = null;
  let pushFailures = 0;
  // Pushes run one at a time, in order; a tick while one waits to run adds nothing.
  let pushQueue: Promise<void> = Promise.resolve();
  let pushWaiting = false;
  // Set once the stream cannot deliver the recording any more; kept through `cleanup`.
  let lost = false;
  // Bumped by `cleanup`: work that began before it leaves the emptied state alone.
  let epoch = 0;

  function loseStream(line: string): void {
    if (lost) return;
    lost = true;
    log(`[流式] ${line}，录音将在结束后整段上传`);
    notice('warning', STREAM_LOST_NOTICE);
    cleanup();
  }

  // ---- start

  async function openSessions(serverConfig: ServerConfig, useCloudAI: boolean, at: number): Promise<void> {
    const started = await transcribeStreamStart(
      {
        format: 'audio_ogg_opus',
        sampleRate: PCM_SAMPLE_RATE,
        channels: 1,
        aiProcessMode: useCloudAI ? 'cloud' : 'off',
        language: options.asrLanguage,
        enableTranslate: options.enableTranslate && useCloudAI,
        translateTarget: options.translateTarget,
        style: useCloudAI ? options.style : undefined,
        industries: useCloudAI ? options.industries : undefined,
        userNotes: options.userNotes,
        hotwords: options.hotwords,
      },
      serverConfig,
    );
    if (!started.success || !started.session_id || !started.session_token) {
      const message = (!started.success && started.error.message) || '未知错误';
      throw new Error(`创建流式会话失败: ${message}`);
    }
    if (epoch !== at) {
      // Given up meanwhile: the session that opened late is not wanted.
      transcribeStreamCancel(started.session_id, started.session_token).catch(() => {});
      throw new StartAbandoned();
    }
    serverSessionId = started.session_id;
    serverSessionToken = started.session_token;
    const vad = await vadStreamStart(STREAM_VAD_CONFIG);
    if (epoch !== at) {
      vadStreamCancel(vad.session_id).catch(() => {});
      throw new StartAbandoned();
    }
    vadSessionId = vad.session_id;
  }

  async function start({ serverConfig }: { serverConfig: ServerConfig }): Promise<boolean> {
    resetCounters();
    const useCloudAI = options.aiProcessMode === 'cloud' && (options.enableAIOptimize || options.enableTranslate);
    logger.debug('[streamController] AI 参数:', {
      useCloudAI,
      enableAIOptimize: options.enableAIOptimize,
      enableTranslate: options.enableTranslate,
      translateTarget: options.translateTarget,
      aiProcessMode: options.aiProcessMode,
      style: options.style,
    });

    const at = epoch;
    const opening = openSessions(serverConfig, useCloudAI, at);
    opening.catch(() => {}); // its failure is handled below, or it came after the time limit
    let limitTimer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<never>((_, reject) => {
      limitTimer = setTimeout(() => reject(new Error(`流式会话启动超时（${START_LIMIT_MS / 1000}秒）`)), START_LIMIT_MS);
    });
    try {
      await Promise.race([opening, limit]);
    } catch (err) {
      if (epoch === at) {
        console.error(`[${new Date().toISOString()}] 流式模式初始化失败:`, err);
        log(`[流式] 初始化失败，将使用普通模式: ${errorText(err)}`);
        cleanup();
      }
      return false;
    } finally {
      clearTimeout(limitTimer);
    }

    pushTimer = setInterval(() => void pushPendingChunks(), PUSH_INTERVAL_MS);
    startInactivityWatchdog();
    initialized = true;
    log('[流式] 已启动流式录音模式');
    return true;
  }

  // ---- pushes

  function hasUnpushedAudio(): boolean {
    return retryAudio !== null || getPcmChunks().length > pushedChunkCount;
  }

  function pushPendingChunks(): Promise<void> {
    if (pushWaiting) return pushQueue;
    pushWaiting = true;
    pushQueue = pushQueue.then(() => {
      pushWaiting = false;
      return pushOnce();
    });
    return pushQueue;
  }

  async function pushOnce(): Promise<void> {
    const sessionId = vadSessionId;
    if (!sessionId || lost) return;
    const chunks = getPcmChunks();
    const fresh = chunks.length > pushedChunkCount ? chunks.slice(pushedChunkCount) : [];
    if (fresh.length === 0 && retryAudio === null) return;
    pushedChunkCount = Math.max(pushedChunkCount, chunks.length);
    const samples = concatPcmChunks(retryAudio ? [retryAudio, ...fresh] : fresh);
    retryAudio = null;
    const at = epoch;
    let closed: AudioSegment[];
    try {
      const answer = await vadStreamPush(sessionId, floatToPcm16Base64(samples));
      closed = answer?.closed_segments ?? [];
    } catch (err) {
      if (epoch !== at) return;
      console.error('[streaming] VAD push 失败:', err);
      pushFailures++;
      if (String(err).includes(NATIVE_SESSION_GONE)) loseStream('本地语音检测会话已丢失');
      else if (pushFailures >= MAX_PUSH_FAILURES) loseStream('本地语音检测连续失败');
      else retryAudio = samples;
      return;
    }
    if (epoch !== at) return;
    pushFailures = 0;
    // Numbered at once, in the order of the push answers; the next push does not wait for the server.
    if (closed.length > 0) void appendSegments(closed, false);
  }

  // ---- appends

  function markMissing(seqs: Iterable<number>): void {
    for (const seq of seqs) missingSeqs.add(seq);
  }

  async function appendSegments(segments: AudioSegment[], markFinal: boolean): Promise<void> {
    if (segments.length === 0) return;
    if (segments.some((s) => s.audio_format !== 'audio_ogg_opus')) {
      // Raw audio (the encoder failed) has no place in an Ogg/Opus session.
      loseStream('切片编码失败');
      return;
    }
    for (const s of segments) {
      if (Number.isFinite(s.start_ms) && Number.isFinite(s.end_ms) && s.end_ms > s.start_ms) {
        speechRanges.push({ start_ms: s.start_ms, end_ms: s.end_ms });
      }
    }
    const sessionId = serverSessionId;
    const token = serverSessionToken;
    if (!sessionId || !token) {
      console.warn('[streaming] 无法 append：没有有效的流式会话');
      return;
    }

    const records = segments.map((s, i): StreamAppendSegment => {
      const record: StreamAppendSegment = { seq: ++lastSeq, start_ms: s.start_ms, end_ms: s.end_ms, audio_base64: s.audio_base64 };
      if (markFinal && i === segments.length - 1) record.is_final = true;
      segmentCache.set(record.seq, record);
      return record;
    });
    for (const r of records) {
      if (lastAppendedEndMs !== null) {
        const gap = r.start_ms - lastAppendedEndMs;
        const where = `(prev_end=${lastAppendedEndMs}, this_start=${r.start_ms})`;
        if (gap > DEBUG_GAP_MS) logger.debug(`[streaming] 段间 GAP=${gap}ms ${where}`);
        else if (-gap > DEBUG_GAP_MS) logger.debug(`[streaming] 段间 OVERLAP=${-gap}ms ${where}`);
      }
      lastAppendedEndMs = r.end_ms;
    }
    const seqs = records.map((r) => r.seq);
    const finals = records.filter((r) => r.is_final).map((r) => r.seq);
    log(`[流式] 上传切片 seq ${seqs.join(',')}${finals.length > 0 ? ` (final: ${finals.join(',')})` : ''}`);

    const at = epoch;
    const request = (async () => {
      try {
        const answer = await transcribeStreamAppend(sessionId, token, records);
        if (epoch !== at) return;
        if (!answer.success) {
          if (isExpiredSessionCode(answer.error.code)) {
            logger.warn('[流式] 服务器返回会话过期错误:', answer.error);
            loseStream('录音会话已过期');
            return;
          }
          console.error('[streaming] append 失败:', answer.error);
          // Not delivered: re-sent with the next answer's missing list or before the finalize.
          markMissing(seqs);
          return;
        }
        lastAppendAt = performance.now();
        const missing = [...(answer.missing_seqs ?? [])];
        if (Array.isArray(answer.accepted_seqs)) {
          // A seq of this batch that the server neither took nor already had did not arrive.
          const held = new Set([...answer.accepted_seqs, ...(answer.duplicate_seqs ?? []), ...(answer.conflict_seqs ?? [])]);
          for (const seq of seqs) if (!held.has(seq) && !missing.includes(seq)) missing.push(seq);
        }
        if (missing.length > 0) {
          markMissing(missing);
          await resendSegments(missing);
        }
        if (epoch !== at) return;
        for (const seq of answer.accepted_seqs ?? []) missingSeqs.delete(seq);
      } catch (err) {
        if (epoch !== at) return;
        console.error('[streaming] append 异常:', err);
        markMissing(seqs);
      }
    })();
    pendingAppends.add(request);
    try {
      await request;
    } finally {
      pendingAppends.delete(request);
    }
  }

  async function resendSegments(seqs: readonly number[]): Promise<void> {
    const sessionId = serverSessionId;
    const token = serverSessionToken;
    if (!sessionId || !token) return;
    const records: StreamAppendSegment[] = [];
    for (const seq of seqs) {
      const cached = segmentCache.get(seq);
      if (cached) records.push(cached);
      else console.warn(`[streaming] 缺失 seq=${seq} 但缓存中不存在`);
    }
    if (records.length === 0) return;
    const at = epoch;
    try {
      const answer = await transcribeStreamAppend(sessionId, token, records);
      if (epoch !== at) return;
      if (!answer.success) {
        console.error('[streaming] 补发失败:', answer.error);
        return;
      }
      for (const seq of [...(answer.accepted_seqs ?? []), ...(answer.duplicate_seqs ?? [])]) missingSeqs.delete(seq);
      markMissing(answer.missing_seqs ?? []);
    } catch (err) {
      if (epoch !== at) return;
      console.error('[streaming] 补发异常:', err);
    }
  }

  // ---- the watchdog

  function startInactivityWatchdog(): void {
    clearInterval(watchdogTimer);
    lastAppendAt = performance.now();
    watchdogTimer = setInterval(() => {
      const idle = performance.now() - lastAppendAt;
      if (idle < INACTIVITY_LIMIT_MS || lost) return;
      logger.warn(`[流式] 会话超时：${Math.round(idle / 1000)} 秒未上传数据，服务器可能已断开`);
      loseStream('录音会话已超时');
    }, WATCHDOG_TICK_MS);
  }

  // ---- the stop

  function resultFrom(data: Record<string, unknown>, audioPath: string | undefined): TranscriptionResult {
    const result: Record<string, unknown> = {};
    const copy = (key: string, value: unknown) => {
      if (value !== undefined) result[key] = value;
    };
    copy('text', typeof data.text === 'string' && data.text !== '' ? data.text : '');
    copy('optimized_text', data.optimized_text);
    copy('translated_text', data.translated_text);
    copy('latency_ms', data.latency_ms || 0);
    copy('duration_ms', data.duration_ms || 0);
    copy('ai_latency_ms', data.ai_latency_ms);
    copy('audio_path', audioPath);
    copy('ai_success', data.ai_success);
    copy('ai_error_code', data.ai_error_code);
    copy('ai_error_message', data.ai_error_message);
    copy('ai_retry_after_seconds', data.ai_retry_after_seconds);
    copy('ai_rate_limited', data.ai_rate_limited);
    return result as unknown as TranscriptionResult;
  }

  async function stopAndFinalize(): Promise<StopOutcome> {
    if (lost) {
      logger.warn('[流式] 流式会话已中断，跳过 finalize');
      return { fallback: true };
    }
    if (!initialized) return {};
    clearInterval(pushTimer);
    clearInterval(watchdogTimer);
    const at = epoch;
    let audioPath: string | undefined;
    // The recording saved by now goes with the fallback, so the upload's history entry keeps it.
    const fallback = (): StopOutcome => (audioPath ? { fallback: true, audioPath } : { fallback: true });
    // Cleaned up by someone else meanwhile (a cancel, or the stream was lost).
    const interrupted = (): StopOutcome | null => (lost ? fallback() : epoch !== at ? {} : null);
    await sleep(PAUSE_AFTER_TIMERS_MS);

    for (let pass = 0; pass < MAX_PUSH_PASSES && !lost && epoch === at && hasUnpushedAudio(); pass++) {
      const before = pushedChunkCount;
      await pushPendingChunks();
      if (pushedChunkCount === before && hasUnpushedAudio()) await sleep(PAUSE_BETWEEN_PASSES_MS);
    }
    const early = interrupted();
    if (early) return early;
    if (hasUnpushedAudio()) {
      console.warn(`[streaming] 警告: 仍有 ${Math.max(0, getPcmChunks().length - pushedChunkCount)} 个 PCM chunks 未能推送`);
      loseStream('部分音频未能送入语音检测');
      return { fallback: true };
    }

    const samples = concatPcmChunks(getPcmChunks());
    const seconds = pcmDurationSeconds(samples.length, PCM_SAMPLE_RATE);
    if (isTooShort(seconds, SHORTEST_RECORDING_S) || isSilent(measureLevel(samples), SILENCE)) {
      log('[流式] 静音检测：未识别到有效语音，跳过上传');
      notice('info', '未识别到有效语音');
      if (vadSessionId) {
        await vadStreamCancel(vadSessionId).catch(() => {});
        vadSessionId = null;
      }
      if (serverSessionId && serverSessionToken) {
        await transcribeStreamFinalize(serverSessionId, serverSessionToken, { waitMissingMs: 0, finalizeMode: 'full' }).catch(
          () => {},
        );
      }
      cleanup();
      return {};
    }

    const trimmed = trimTrailingSilence(samples, PCM_SAMPLE_RATE);
    if (trimmed.length < samples.length) log(`[流式] 尾部修剪: -${Math.round(((samples.length - trimmed.length) * 1000) / PCM_SAMPLE_RATE)}ms`);
    await sleep(PAUSE_BEFORE_FLUSH_MS);
    const beforeFlush = interrupted();
    if (beforeFlush) return beforeFlush;

    let kept: AudioSegment[] = [];
    if (vadSessionId) {
      const maxEndMs = Math.floor((trimmed.length / PCM_SAMPLE_RATE) * 1000);
      try {
        const flushed = await vadStreamFlush(vadSessionId, maxEndMs);
        const remaining = flushed?.remaining_segments ?? [];
        if (remaining.length > 0) {
          log(`[流式] flush 剩余 ${remaining.length} 个切片`);
          kept = remaining.filter((s) => s.end_ms > s.start_ms && s.end_ms - s.start_ms >= SHORTEST_FINAL_SEGMENT_MS);
        }
      } catch (err) {
        const after = interrupted();
        if (after) return after;
        console.error('[streaming] VAD flush 失败:', err);
        // The last words are still in the native session: only the whole recording has them.
        loseStream('最后一段语音未能取出');
        return { fallback: true };
      }
    }
    if (kept.length > 0) await appendSegments(kept, true);
    const afterFlush = interrupted();
    if (afterFlush) return afterFlush;

    if (options.saveAudioSegments && serverSessionId) {
      audioPath = await saveFullSessionAudio(serverSessionId, { getPcmChunks, speechRanges, log });
    }

    if (pendingAppends.size > 0) {
      let timer: ReturnType<typeof setTimeout> | undefined;
      await Promise.race([Promise.allSettled([...pendingAppends]), new Promise((r) => (timer = setTimeout(r, DRAIN_LIMIT_MS)))]);
      clearTimeout(timer);
      if (pendingAppends.size > 0) console.warn(`[streaming] drain 超时，仍有 ${pendingAppends.size} 个 pending append`);
    }
    const afterDrain = interrupted();
    if (afterDrain) return afterDrain;
    const sessionId = serverSessionId;
    const token = serverSessionToken;
    if (!sessionId || !token) {
      console.warn('[streaming] 无法 finalize：没有有效的会话');
      cleanup();
      return {};
    }

    for (let pass = 0; pass < RESEND_PASSES && missingSeqs.size > 0 && epoch === at; pass++) {
      await resendSegments([...missingSeqs]);
      await sleep(PAUSE_AFTER_RESEND_MS);
    }
    const afterResend = interrupted();
    if (afterResend) return afterResend;
    const undelivered = [...missingSeqs];
    if (undelivered.length > 0) {
      console.warn(`[streaming] 补发后仍缺失 ${undelivered.length} 段: ${undelivered.join(',')}`);
      log(`[流式] 警告: 有 ${undelivered.length} 个切片未能补发`);
    }
    log('[流式] 正在获取最终结果...');

    try {
      const answer = await transcribeStreamFinalize(sessionId, token, {
        waitMissingMs: FINALIZE_WAIT_MISSING_MS,
        finalizeMode: 'full',
      });
      const late = interrupted();
      if (late) return late;
      if (!answer.success) {
        if (isExpiredSessionCode(answer.error.code)) {
          logger.warn('[流式] finalize 时服务器返回会话过期错误');
          loseStream('录音会话已过期');
          return fallback();
        }
        throw new FinalizeFailed(answer.error);
      }
      const data = (answer.data ?? {}) as Record<string, unknown>;
      logger.debug('[streamController] 服务端响应:', {
        text: data.text,
        optimized_text: data.optimized_text,
        translated_text: data.translated_text,
        ai_success: data.ai_success,
        ai_error_code: data.ai_error_code,
      });
      const text = typeof data.text === 'string' ? data.text : '';
      if (text.trim() === '') {
        log('[流式] 未识别到有效语音');
        notice('info', '未识别到有效语音');
      }
      // What the server dropped, and what it never heard of: both are missing from the text.
      const dropped = [...new Set([...(answer.stream_meta?.dropped_seqs ?? []), ...undelivered])].sort((a, b) => a - b);
      if (dropped.length > 0) {
        console.warn(`[streaming] 降级触发: 丢弃了 ${dropped.length} 个切片, seqs: ${dropped.join(',')}`);
        log(`[流式] 警告: 网络不稳定导致 ${dropped.length} 个切片未能传输，部分内容可能丢失`);
        notice('warning', '网络不稳定，部分语音未能识别');
        // What the text lacks is kept in the recording, which the history entry points to.
        audioPath ??= (await keepRecording(floatToPcm16Base64(trimmed), sessionId, log)).path;
      }
      const result = resultFrom(data, audioPath);
      serverSessionId = null;
      serverSessionToken = null;
      return { result, streamMeta: answer.stream_meta as StreamMeta | undefined };
    } catch (err) {
      const text = err instanceof FinalizeFailed ? err.message : errorText(err);
      handleError(text);
      log(`[流式] 转写失败: ${text}`);
      loseStream('未能取得流式结果');
      return fallback();
    } finally {
      cleanup();
    }
  }

  // ---- cleanup

  function resetCounters(): void {
    lastSeq = 0;
    pushedChunkCount = 0;
    initialized = false;
    pendingAppends.clear();
    segmentCache.clear();
    missingSeqs.clear();
  }

  function cleanup(): void {
    clearInterval(pushTimer);
    clearInterval(watchdogTimer);
    pushTimer = undefined;
    watchdogTimer = undefined;
    if (serverSessionId && serverSessionToken) transcribeStreamCancel(serverSessionId, serverSessionToken).catch(() => {});
    if (vadSessionId) vadStreamCancel(vadSessionId).catch(() => {});
    serverSessionId = null;
    serverSessionToken = null;
    vadSessionId = null;
    resetCounters();
    speechRanges = [];
    retryAudio = null;
    pushFailures = 0;
    lastAppendedEndMs = null;
    epoch++;
  }

  return {
    start,
    stopAndFinalize,
    cleanup,
    isInitialized: () => initialized,
  };
}

class FinalizeFailed extends Error {
  constructor(error: ServerError) {
    super(`finalize 失败: ${error.message}`);
  }
}

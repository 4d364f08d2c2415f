// The main window's dictation recorder: starts, stops and cancels a recording, silences the other
// programs while it runs, streams the speech (or uploads the whole recording when streaming is
// off or breaks down) and hands each result to its caller.
//
// What was said is either transcribed or kept: a recording that the stream cannot deliver goes up
// in one piece, and one whose upload fails is saved as a file. Every way out of a recording gives
// the other programs their sound back and, without pre-warming, closes the microphone.
import { useEffect, useMemo, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { AppEvents, eventBus } from '../shell/eventBus';
import { useSettingsState } from '../shell/settings/SettingsProvider';
import {
  playConnectionFailedSound,
  playMicErrorSound,
  playStartSound,
  playStopSound,
  DEFAULT_SOUND_STYLE,
} from './audioFeedback';
import {
  CAPTURE_BLOCK_SIZE,
  createPcmCapture,
  getCaptureContext,
  getMicrophoneStream,
  releaseMicrophone,
  type FrameConfig,
  type PcmCapture,
} from './capture';
import {
  concatPcmChunks,
  floatToPcm16Base64,
  isSilent,
  isTooShort,
  measureLevel,
  parseHotwords,
  PCM_SAMPLE_RATE,
  trimTrailingSilence,
} from './pcm';
import { getServerBaseUrl, getServerConfig } from './serverConfig';
import { keepRecording, streamController, type NoticeType, type StreamController } from './streamController';
import { transcribeRecording, type TranscriptionResult } from './transcribeRecording';

export interface RecorderOptions {
  onTranscribeComplete?: (result: TranscriptionResult) => unknown;
  onError?: (text: string) => void;
  onLog?: (line: string) => void;
  onNotice?: (type: NoticeType, message: string) => void;
  enableMicPreload?: boolean;
  enableAIOptimize?: boolean;
  enableTranslate?: boolean;
  translateTarget?: string;
  aiProcessMode?: string;
  asrLanguage?: string;
  style?: string;
  industries?: string;
  userNotes?: string;
  hotwordsInput?: string;
  enableStreamMode?: boolean;
  saveAudioSegments?: boolean;
  enableSoundFeedback?: boolean;
  soundFeedbackStyle?: string;
}

export interface RecorderResult {
  isRecording: boolean;
  recordingElapsedMs: number;
  isTranscribing: boolean;
  transcribeResult: TranscriptionResult | null;
  startRecording(): Promise<void>;
  stopRecording(): Promise<void>;
  cancelRecording(): Promise<void>;
  toggleRecording(): Promise<void>;
  clearResult(): void;
}

type ResolvedOptions = Required<Omit<RecorderOptions, 'style' | 'industries' | 'userNotes' | 'hotwordsInput'>> &
  Pick<RecorderOptions, 'style' | 'industries' | 'userNotes' | 'hotwordsInput'>;

function withDefaults(o: RecorderOptions): ResolvedOptions {
  return {
    ...o,
    onTranscribeComplete: o.onTranscribeComplete ?? (() => {}),
    onError: o.onError ?? (() => {}),
    onLog: o.onLog ?? (() => {}),
    onNotice: o.onNotice ?? (() => {}),
    enableMicPreload: o.enableMicPreload ?? true,
    enableAIOptimize: o.enableAIOptimize ?? false,
    enableTranslate: o.enableTranslate ?? false,
    translateTarget: o.translateTarget ?? '英文',
    aiProcessMode: o.aiProcessMode ?? 'cloud',
    asrLanguage: o.asrLanguage ?? 'auto',
    enableStreamMode: o.enableStreamMode ?? false,
    saveAudioSegments: o.saveAudioSegments ?? false,
    enableSoundFeedback: o.enableSoundFeedback ?? true,
    soundFeedbackStyle: o.soundFeedbackStyle ?? DEFAULT_SOUND_STYLE,
  };
}

export const LONG_SESSION_MS = 300_000;
export const ELAPSED_TICK_MS = 250;
const SILENCE = { rmsThreshold: 0.008, peakThreshold: 0.02 };
const SHORTEST_RECORDING_S = 0.3;
const DRAIN_MARGIN_MS = 120;
const DRAIN_EXTRA_MS = 100;

const NO_SERVER_TEXT = '未配置服务器地址，请先在设置中配置';
const NO_MICROPHONE_TEXT = '未检测到麦克风设备，请连接麦克风后重试';

// ---- one recording

/** Everything one recording owns; an older recording's late work only ever touches its own. */
class Recording {
  readonly chunks: Float32Array[] = [];
  /** After the stop: how many samples of `chunks` count. */
  sampleLimit: number | null = null;
  samplesAtStop: number | null = null;
  frameWaiter: (() => void) | null = null;
  capture: PcmCapture | null = null;
  frameConfig: FrameConfig = { bufferSize: 0, sampleRate: 0 };
  controller: StreamController | null = null;
  cancelled = false;
  /** `isRecording` became true for it. */
  started = false;
  /** It silenced the other programs and has not given their sound back yet. */
  muted = false;
  /** Its one-shot upload is under way. */
  uploading = false;

  readonly getPcmChunks = (): Float32Array[] => {
    const limit = this.sampleLimit;
    if (limit === null) return this.chunks;
    if (limit <= 0) return [];
    const out: Float32Array[] = [];
    let left = limit;
    for (const c of this.chunks) {
      if (left <= 0) break;
      out.push(c.length <= left ? c : c.subarray(0, left));
      left -= c.length;
    }
    return out;
  };

  sampleCount(): number {
    let n = 0;
    for (const c of this.chunks) n += c.length;
    return n;
  }
}

/** Thrown inside a start that was cancelled while it waited. */
class StartAbandoned extends Error {}

function errorMessage(err: unknown): string {
  if (err instanceof Error || (typeof err === 'object' && err !== null && 'message' in err)) {
    const m = (err as { message?: unknown }).message;
    if (typeof m === 'string' && m !== '') return m;
  }
  return String(err);
}

function errorName(err: unknown): string | undefined {
  return typeof err === 'object' && err !== null && typeof (err as { name?: unknown }).name === 'string'
    ? (err as { name: string }).name
    : undefined;
}

function startFailureNotice(err: unknown): [NoticeType, string] {
  switch (errorName(err)) {
    case 'NotFoundError':
      return ['error', NO_MICROPHONE_TEXT];
    case 'NotReadableError':
      return ['error', '麦克风被占用或不可用，请关闭占用麦克风的程序后重试'];
    case 'NotAllowedError':
    case 'SecurityError':
      return ['warning', '请允许麦克风权限后重试'];
    default:
      return ['error', `录音失败: ${errorMessage(err)}`];
  }
}

function newRecordingId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return `${Date.now().toString(36)}${Math.random().toString(36).slice(2, 10)}`;
}

// ---- the recorder without React

interface RecorderView {
  isRecording: boolean;
  isTranscribing: boolean;
  transcribeResult: TranscriptionResult | null;
}

interface RecorderEnv {
  options(): ResolvedOptions;
  /** The system-audio setting as it is now. */
  muteSystemAudio(): boolean;
  show(patch: Partial<RecorderView>): void;
}

export interface RecorderCore {
  isRecording(): boolean;
  start(): Promise<void>;
  stop(): Promise<void>;
  cancel(): Promise<void>;
  toggle(): Promise<void>;
  /** The page goes away: the other programs get their sound back at once. */
  pageHidden(): void;
  /** The owner goes away: a recording under way is given up quietly. */
  dispose(): Promise<void>;
}

export function createRecorderCore(env: RecorderEnv): RecorderCore {
  let phase: 'idle' | 'recording' | 'stopping' = 'idle';
  // Each start makes a new one: work of an older recording can tell it is no longer current.
  let current: Recording | null = null;

  const opts = env.options;
  const log = (line: string) => opts().onLog(line);
  const notice = (type: NoticeType, message: string) => opts().onNotice(type, message);

  /** View changes of a recording that a newer one has not replaced. */
  function show(rec: Recording, patch: Partial<RecorderView>): void {
    if (current === rec) env.show(patch);
  }

  function handOver(result: TranscriptionResult): void {
    try {
      const pending = opts().onTranscribeComplete(result);
      if (pending instanceof Promise) pending.catch((err: unknown) => console.error('[recorder] 转写结果处理失败:', err));
    } catch (err) {
      console.error('[recorder] 转写结果处理失败:', err);
    }
  }

  // ---- the other programs' sound

  async function mute(rec: Recording): Promise<void> {
    rec.muted = true;
    try {
      await invoke('set_system_mute', { mute: true });
    } catch (err) {
      log(`设置系统音量为 0 失败: ${err}`);
    }
  }

  async function unmute(rec: Recording, quiet = false): Promise<void> {
    if (!rec.muted) return;
    rec.muted = false;
    try {
      await invoke('set_system_mute', { mute: false });
    } catch (err) {
      if (!quiet) log(`恢复系统音量失败: ${err}`);
    }
  }

  function releaseMicUnlessPrewarmed(rec: Recording): void {
    // Only the newest recording speaks for the shared microphone stream.
    if (current === rec && !opts().enableMicPreload) releaseMicrophone();
  }

  /** Takes down whatever a recording still holds; nothing is shown. */
  async function release(rec: Recording): Promise<void> {
    rec.frameWaiter = null;
    rec.capture?.stopAndDisconnect();
    rec.capture = null;
    rec.controller?.cleanup();
    rec.controller = null;
    releaseMicUnlessPrewarmed(rec);
    await unmute(rec, true);
  }

  // ---- start

  async function hasNoMicrophone(): Promise<boolean> {
    const devices = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
    if (!devices || typeof devices.enumerateDevices !== 'function') return false;
    try {
      const list = await devices.enumerateDevices();
      return list.length > 0 && !list.some((d) => d.kind === 'audioinput');
    } catch {
      return false;
    }
  }

  async function start(): Promise<void> {
    if (phase !== 'idle') return;
    phase = 'recording';
    const rec = new Recording();
    current = rec;
    // An earlier stop that was cancelled is no transcription the user waits for.
    env.show({ isTranscribing: false });
    const o = opts();
    const checkpoint = () => {
      if (rec.cancelled) throw new StartAbandoned();
    };

    const serverConfig = getServerConfig();
    if (!getServerBaseUrl(serverConfig)) {
      if (o.enableSoundFeedback) void playConnectionFailedSound();
      notice('error', NO_SERVER_TEXT);
      phase = 'idle';
      return;
    }

    try {
      if (await hasNoMicrophone()) {
        checkpoint();
        if (o.enableSoundFeedback) void playMicErrorSound();
        notice('error', NO_MICROPHONE_TEXT);
        phase = 'idle';
        return;
      }
      checkpoint();
      if (env.muteSystemAudio()) await mute(rec);
      checkpoint();
      const stream = await getMicrophoneStream();
      checkpoint();
      const audioContext = getCaptureContext(PCM_SAMPLE_RATE);
      if (audioContext.state === 'suspended') {
        try {
          await audioContext.resume();
        } catch {
          // A context that will not run shows as a recording without audio, not as a failure.
        }
        checkpoint();
      }
      rec.capture = createPcmCapture({
        audioContext,
        stream,
        bufferSize: CAPTURE_BLOCK_SIZE,
        onPcmChunk: (chunk) => rec.chunks.push(chunk),
        onFrameAck: () => {
          const waiter = rec.frameWaiter;
          rec.frameWaiter = null;
          waiter?.();
        },
      });
      rec.frameConfig = rec.capture.frameConfig;

      if (o.enableStreamMode) {
        const controller = streamController({
          getPcmChunks: rec.getPcmChunks,
          log,
          notice,
          handleError: (text) => opts().onError(text),
          enableAIOptimize: o.enableAIOptimize,
          enableTranslate: o.enableTranslate,
          translateTarget: o.translateTarget,
          aiProcessMode: o.aiProcessMode,
          asrLanguage: o.asrLanguage,
          style: o.style,
          industries: o.industries,
          userNotes: o.userNotes,
          hotwords: parseHotwords(o.hotwordsInput),
          saveAudioSegments: o.saveAudioSegments,
        });
        rec.controller = controller;
        const streaming = await controller.start({ serverConfig });
        checkpoint();
        if (!streaming) {
          log('流式模式初始化失败，将使用普通模式');
          notice('warning', '流式模式不可用，已回退到普通模式');
          rec.controller = null;
        }
      }

      rec.started = true;
      show(rec, { isRecording: true });
      log('开始录音...');
      if (o.enableSoundFeedback) await playStartSound(o.soundFeedbackStyle);
    } catch (err) {
      await release(rec);
      // Cancelled meanwhile: the cancel has answered the user.
      if (err instanceof StartAbandoned || rec.cancelled) return;
      if (current === rec) phase = 'idle';
      if (o.enableSoundFeedback) void playMicErrorSound();
      const [type, text] = startFailureNotice(err);
      notice(type, text);
      opts().onError(String(err));
      log(`录音失败: ${err}`);
    }
  }

  // ---- stop

  /** Waits at least `wait` ms, and then for the next block or `wait` + 100 ms at most. */
  function drain(rec: Recording, wait: number): Promise<void> {
    return new Promise((resolve) => {
      let waited = false;
      let block = false;
      const timers: ReturnType<typeof setTimeout>[] = [];
      const settle = () => {
        if (!waited || !block) return;
        for (const t of timers) clearTimeout(t);
        resolve();
      };
      rec.frameWaiter = () => {
        block = true;
        settle();
      };
      timers.push(
        setTimeout(() => {
          waited = true;
          settle();
        }, wait),
        setTimeout(() => {
          block = true;
          settle();
        }, wait + DRAIN_EXTRA_MS),
      );
    });
  }

  async function stop(): Promise<void> {
    const rec = current;
    if (phase !== 'recording' || !rec || !rec.started) return;
    phase = 'stopping';
    const o = opts();
    try {
      if (o.enableSoundFeedback) await playStopSound(o.soundFeedbackStyle);
      if (rec.cancelled) return;
      show(rec, { isRecording: false, isTranscribing: true, transcribeResult: null });
      const capture = rec.capture;
      const controller = rec.controller;
      let savedPath: string | undefined;

      if (capture) {
        rec.samplesAtStop = rec.sampleCount();
        const { bufferSize, sampleRate } = rec.frameConfig;
        const frameMs = bufferSize > 0 && sampleRate > 0 ? (bufferSize / sampleRate) * 1000 : 256;
        await drain(rec, Math.ceil(frameMs + DRAIN_MARGIN_MS));
        const block = bufferSize > 0 ? bufferSize : CAPTURE_BLOCK_SIZE;
        rec.sampleLimit = Math.max(0, Math.min(rec.samplesAtStop + block, rec.sampleCount()));
        rec.frameWaiter = null;
        capture.stopAndDisconnect();
        if (rec.capture === capture) rec.capture = null;
      }
      releaseMicUnlessPrewarmed(rec);
      await unmute(rec);

      if (controller) {
        const outcome = await controller.stopAndFinalize();
        rec.controller = null;
        if (rec.cancelled) {
          log('[流式] 录音已取消，丢弃结果');
          return;
        }
        if (!outcome.fallback) {
          const result = outcome.result;
          if (result && result.text.trim() !== '') {
            show(rec, { transcribeResult: result });
            log(`[流式] 转写完成: "${result.text}" (延迟: ${result.latency_ms}ms)`);
            handOver(result);
          }
          return;
        }
        log('[流式] 改为整段上传录音');
        savedPath = outcome.audioPath;
      }
      if (rec.cancelled) {
        log('录音已取消，丢弃结果');
        return;
      }
      await uploadRecording(rec, savedPath);
    } catch (err) {
      console.error('[recorder] 结束录音失败:', err);
      opts().onError(String(err));
    } finally {
      await release(rec);
      show(rec, { isRecording: false, isTranscribing: false });
      rec.chunks.length = 0;
      if (current === rec) phase = 'idle';
    }
  }

  /** `savedPath`: the recording the stream already saved, for the history entry. */
  async function uploadRecording(rec: Recording, savedPath?: string): Promise<void> {
    if (rec.uploading) return;
    rec.uploading = true;
    try {
      const chunks = rec.getPcmChunks();
      if (chunks.length === 0) {
        log('没有录制到音频数据');
        return;
      }
      const samples = concatPcmChunks(chunks);
      const seconds = samples.length / PCM_SAMPLE_RATE;
      log(`录音结束，时长: ${seconds.toFixed(1)}s, 采样点: ${samples.length}`);
      if (isTooShort(seconds, SHORTEST_RECORDING_S)) {
        log(`录音时长过短（<${SHORTEST_RECORDING_S}s），跳过上传`);
        notice('info', '未识别到有效语音');
        return;
      }
      const level = measureLevel(samples);
      log(`静音检测: rms=${level.rms.toFixed(4)}, peak=${level.peak.toFixed(4)}`);
      if (isSilent(level, SILENCE)) {
        log('静音检测：未识别到有效语音，已跳过上传');
        notice('info', '未识别到有效语音');
        return;
      }
      const trimmed = trimTrailingSilence(samples, PCM_SAMPLE_RATE);
      if (trimmed.length < samples.length) log(`尾部修剪: -${Math.round((samples.length - trimmed.length) / 16)}ms`);
      const pcm = floatToPcm16Base64(trimmed);
      log(`PCM 数据: ${((samples.length * 2) / 1024).toFixed(1)} KB`);
      log(`使用云端 ASR: ${getServerBaseUrl(getServerConfig())}`);

      const o = opts();
      let outcome: { result: TranscriptionResult } | { failure: unknown };
      try {
        const result = await transcribeRecording(pcm, {
          ai: {
            enableAIOptimize: o.enableAIOptimize,
            enableTranslate: o.enableTranslate,
            translateTarget: o.translateTarget,
            aiProcessMode: o.aiProcessMode,
            style: o.style,
            industries: o.industries,
            userNotes: o.userNotes,
            hotwords: parseHotwords(o.hotwordsInput),
          },
          asrLanguage: o.asrLanguage,
          log,
        });
        outcome = { result };
      } catch (failure) {
        outcome = { failure };
      }
      if (rec.cancelled) {
        log('录音已取消，丢弃结果');
        return;
      }
      if ('failure' in outcome) {
        const err = outcome.failure;
        const message = errorMessage(err);
        opts().onError(String(err));
        log(`转写失败: ${err}`);
        // The words are not lost with the upload: the recording stays as a file.
        const kept = await keepRecording(pcm, newRecordingId(), log);
        notice(
          'error',
          kept.path ? `转写失败: ${message}，录音已保存: ${kept.path}` : `转写失败: ${message}（录音保存失败: ${kept.error}）`,
        );
        if (message.includes('fetch') || message.includes('network')) eventBus.emit(AppEvents.SERVER_CONNECTION_CHANGED);
        return;
      }
      const result = savedPath && !outcome.result.audio_path ? { ...outcome.result, audio_path: savedPath } : outcome.result;
      show(rec, { transcribeResult: result });
      log(`转写完成: "${result.text}" (延迟: ${result.latency_ms}ms)`);
      handOver(result);
    } finally {
      rec.uploading = false;
      show(rec, { isTranscribing: false });
      rec.chunks.length = 0;
    }
  }

  // ---- cancel

  async function cancel(): Promise<void> {
    const rec = current;
    if (phase === 'idle' || !rec || rec.cancelled) return;
    rec.cancelled = true;
    phase = 'stopping';
    log('取消录音...');
    try {
      show(rec, { isRecording: false });
      rec.capture?.stopAndDisconnect();
      rec.capture = null;
      rec.controller?.cleanup();
      rec.controller = null;
      rec.chunks.length = 0;
      rec.sampleLimit = null;
      rec.samplesAtStop = null;
      rec.frameWaiter = null;
      releaseMicUnlessPrewarmed(rec);
      await unmute(rec);
      notice('info', '已取消录音');
    } finally {
      if (current === rec) phase = 'idle';
    }
  }

  const isRecording = () => phase === 'recording' && current !== null && current.started && !current.cancelled;

  return {
    isRecording,
    start,
    stop,
    cancel,
    toggle: () => (isRecording() ? stop() : start()),
    pageHidden() {
      if (current?.muted) {
        current.muted = false;
        invoke('set_system_mute', { mute: false }).catch(() => {});
      }
    },
    async dispose() {
      const rec = current;
      if (!rec || phase === 'idle') return;
      rec.cancelled = true;
      await release(rec);
      if (current === rec) phase = 'idle';
    },
  };
}

// ---- the hooks

/** Milliseconds since `isRecording` turned true (0 otherwise); announces a long recording once. */
export function useRecordingElapsed(isRecording: boolean): number {
  const [elapsed, setElapsed] = useState(0);
  useEffect(() => {
    setElapsed(0);
    if (!isRecording) return;
    const startedAt = performance.now();
    let announced = false;
    const ticker = setInterval(() => {
      const ms = Math.floor(performance.now() - startedAt);
      setElapsed(ms);
      if (ms >= LONG_SESSION_MS && !announced) {
        announced = true;
        eventBus.emit(AppEvents.RECORDING_LONG_SESSION);
      }
    }, ELAPSED_TICK_MS);
    return () => clearInterval(ticker);
  }, [isRecording]);
  return isRecording ? elapsed : 0;
}

/** The system-audio setting; outside a settings provider the other programs are left alone. */
function useMuteSystemAudioSetting(): boolean {
  try {
    return useSettingsState().settings.enableMuteSystemAudio;
  } catch {
    return false;
  }
}

export function useRecorder(options: RecorderOptions = {}): RecorderResult {
  const muteSystemAudio = useMuteSystemAudioSetting();
  const optionsRef = useRef(options);
  const muteRef = useRef(muteSystemAudio);
  useEffect(() => {
    optionsRef.current = options;
    muteRef.current = muteSystemAudio;
  });

  const [view, setView] = useState<RecorderView>({ isRecording: false, isTranscribing: false, transcribeResult: null });
  const coreRef = useRef<RecorderCore | null>(null);
  if (coreRef.current === null) {
    coreRef.current = createRecorderCore({
      options: () => withDefaults(optionsRef.current),
      muteSystemAudio: () => muteRef.current,
      show: (patch) => setView((v) => ({ ...v, ...patch })),
    });
  }
  const core = coreRef.current;

  useEffect(() => {
    const onHide = () => core.pageHidden();
    window.addEventListener('pagehide', onHide);
    return () => {
      window.removeEventListener('pagehide', onHide);
      void core.dispose();
    };
  }, [core]);

  const recordingElapsedMs = useRecordingElapsed(view.isRecording);

  return useMemo(
    () => ({
      ...view,
      recordingElapsedMs,
      startRecording: core.start,
      stopRecording: core.stop,
      cancelRecording: core.cancel,
      toggleRecording: core.toggle,
      clearResult: () => setView((v) => ({ ...v, transcribeResult: null })),
    }),
    [view, recordingElapsedMs, core],
  );
}

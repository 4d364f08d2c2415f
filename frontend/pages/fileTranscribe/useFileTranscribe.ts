// The whole state and logic of file transcription: the chosen file (open dialog or a drop on the
// window) and its media information, one run (the core extracts and compresses the audio, the
// cloud server transcribes it in one request, and with local AI the page improves and/or
// translates the text itself), copying and exporting. Options are kept in local storage; the
// file, its information, the result and the stage in session storage, so they survive a visit to
// another page.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { getCurrentWindow, invoke, openFileDialog, saveFileDialog } from '../../bridge';
import type { DialogFilter, ExtractAudioCompressedResult, FfmpegStatus } from '../../bridge';
import { logger } from '../../shell/logger';
import { useSettingsState } from '../../shell/settings/SettingsProvider';
import { getServerConfig } from '../../pipeline/serverConfig';
import { transcribeAudio, type TranscribeOptions } from '../../pipeline/serverClient';
import { parseHotwords } from '../../pipeline/pcm';
import { localAiProcessText } from '../../pipeline/localAi';
import { getEnabledUserNotes } from '../settings/userNotes';
import {
  FILE_SCENES,
  SUPPORTED_EXTENSIONS,
  getFileSceneById,
  type FileSegment,
  type FileTranscribeResult,
  type SceneChoice,
} from './fileScenes';
import {
  fileOptionsFrom,
  isRunningStage,
  loadFileTranscribeSettings,
  restoreFileState,
  saveFileOptions,
  saveFileState,
  type FileInfo,
  type FileOptions,
  type FileTranscribeStage,
} from './fileStorage';
import { buildFileScenePrompt, buildFileTranslationPrompt } from './filePrompts';
import { SrtExport, TxtExport, exportFileName, formatSegmentsForAi, presentAiText } from './subtitles';

const LOG = '[FileTranscribe]';

export const FILE_DIALOG_FILTER: DialogFilter = { name: '音视频文件', extensions: [...SUPPORTED_EXTENSIONS] };
export const EXPORT_FILTERS: Record<'srt' | 'txt', DialogFilter> = {
  srt: { name: 'SRT 字幕文件', extensions: ['srt'] },
  txt: { name: '文本文件', extensions: ['txt'] },
};

/** A local AI step that failed: the run completed and kept the text it had before that step. */
export interface AiStepWarning {
  step: 'optimize' | 'translate';
  message: string;
}

function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return typeof err === 'string' ? err : String(err);
}

/** The last component of a path, after the last slash or backslash; "unknown" when empty. */
export function fileNameOf(path: string): string {
  return path.split(/[/\\]/).pop() || 'unknown';
}

/** The extension of a dropped path: after its last ".", lower-cased (the whole path without one). */
export function droppedExtension(path: string): string {
  return path.slice(path.lastIndexOf('.') + 1).toLowerCase();
}

/** The `FileInfo` of a file whose probe failed. */
export const fallbackFileInfo = (name: string): FileInfo => ({ name, durationMs: 0, hasAudio: true, hasVideo: false, fileSizeMb: 0 });

// The core extracts into one temporary file per process, so extractions run one after another,
// also across visits of the page (a run left behind still finishes in the core).
let extractionQueue: Promise<unknown> = Promise.resolve();
function extractAudio(filePath: string): Promise<ExtractAudioCompressedResult> {
  const run = extractionQueue.then(() => invoke('extract_audio_compressed', { filePath }));
  extractionQueue = run.catch(() => undefined);
  return run;
}

/** The segments worth keeping: those with text, in order, as the server sent them. */
function keptSegments(raw: unknown): FileSegment[] {
  if (!Array.isArray(raw) || raw.length === 0) return [];
  logger.debug(`${LOG} 使用服务端返回的 segments:`, raw.length);
  const out: FileSegment[] = [];
  for (const s of raw as Record<string, unknown>[]) {
    if (!s || typeof s.text !== 'string' || s.text.trim() === '') continue;
    const start = Number(s.start);
    const end = Number(s.end);
    const speaker = typeof s.speaker === 'number' && Number.isFinite(s.speaker) && s.speaker >= 0 ? s.speaker : null;
    out.push({ text: s.text, start: Number.isFinite(start) ? start : 0, end: Number.isFinite(end) ? end : 0, speaker });
  }
  return out;
}

const positiveOrNull = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v !== 0 ? v : null);

export function useFileTranscribe() {
  const { settings } = useSettingsState();

  // Read once per mount: the stored options and the session's file state.
  const [initial] = useState(() => ({
    options: fileOptionsFrom(loadFileTranscribeSettings(), settings.translateTarget),
    state: restoreFileState({ selectedFile: null, fileInfo: null, result: null, stage: 'idle' }),
  }));

  const [ffmpegStatus, setFfmpegStatus] = useState<FfmpegStatus | null>(null);
  const [selectedFile, setSelectedFile] = useState<string | null>(initial.state.selectedFile);
  const [fileInfo, setFileInfo] = useState<FileInfo | null>(initial.state.fileInfo);
  const [stage, setStage] = useState<FileTranscribeStage>(initial.state.stage);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<FileTranscribeResult | null>(initial.state.result);
  const [aiWarnings, setAiWarnings] = useState<AiStepWarning[]>([]);
  const [runStartedAt, setRunStartedAt] = useState<number | null>(null);

  const [scene, setSceneValue] = useState<SceneChoice>(initial.options.scene);
  const [enableAIOptimize, setEnableAIOptimizeValue] = useState(initial.options.enableAIOptimize);
  const [enableTranslate, setEnableTranslate] = useState(initial.options.enableTranslate);
  const [translateTarget, setTranslateTarget] = useState(initial.options.translateTarget);
  const [enableTimestamps, setEnableTimestamps] = useState(initial.options.enableTimestamps);
  const [useGlobalPrompt, setUseGlobalPrompt] = useState(initial.options.useGlobalPrompt);
  const [keywords, setKeywords] = useState(initial.options.keywords);

  const [showOptimizedSubtitle, setShowOptimizedSubtitle] = useState(false);
  const [showLangSelector, setShowLangSelector] = useState(false);
  const [isDragOver, setIsDragOver] = useState(false);

  // Read afresh at every render, so notes edited on the settings page count at once.
  const globalUserNotes = getEnabledUserNotes()
    .map((n) => n.content)
    .join('\n');

  // ---- persistence: written at mount and whenever a value changes
  useEffect(() => {
    saveFileOptions({ scene, enableAIOptimize, enableTranslate, translateTarget, enableTimestamps, useGlobalPrompt, keywords });
  }, [scene, enableAIOptimize, enableTranslate, translateTarget, enableTimestamps, useGlobalPrompt, keywords]);
  useEffect(() => {
    saveFileState({ selectedFile, fileInfo, result, stage });
  }, [selectedFile, fileInfo, result, stage]);

  // ---- the scene: a user's choice moves the timestamp switch to the scene's default
  const sceneChosen = useRef(false);
  const setScene = useCallback((id: SceneChoice) => {
    sceneChosen.current = true;
    setSceneValue(id);
  }, []);
  const previousScene = useRef(scene);
  useEffect(() => {
    if (previousScene.current === scene) return;
    previousScene.current = scene;
    const chosen = getFileSceneById(scene);
    if (sceneChosen.current && chosen) setEnableTimestamps(chosen.defaultTimestamp);
  }, [scene]);

  const setEnableAIOptimize = useCallback((on: boolean) => {
    setEnableAIOptimizeValue(on);
    if (!on) setUseGlobalPrompt(false);
  }, []);

  // ---- runs: each carries a token; a newer file, a newer run or leaving the page retires it
  const runToken = useRef(0);
  const probeToken = useRef(0);
  useEffect(() => {
    return () => {
      runToken.current++;
      probeToken.current++;
    };
  }, []);

  // ---- mount: the FFmpeg check
  useEffect(() => {
    let alive = true;
    invoke('check_ffmpeg_status').then(
      (status) => alive && setFfmpegStatus(status),
      (err: unknown) => console.warn('检查 FFmpeg 状态失败:', err),
    );
    return () => {
      alive = false;
    };
  }, []);

  const acceptFile = useCallback((path: string) => {
    runToken.current++;
    const probe = ++probeToken.current;
    setSelectedFile(path);
    setResult(null);
    setError(null);
    setAiWarnings([]);
    setRunStartedAt(null);
    setStage('idle');
    const name = fileNameOf(path);
    invoke('get_file_media_info', { filePath: path }).then(
      (info) => probe === probeToken.current && setFileInfo({ name, ...info }),
      (err: unknown) => {
        console.warn('获取文件信息失败:', err);
        if (probe === probeToken.current) setFileInfo(fallbackFileInfo(name));
      },
    );
  }, []);

  // ---- a drop anywhere on the window
  useEffect(() => {
    return getCurrentWindow().onFileDrop((paths) => {
      setIsDragOver(false);
      const path = paths[0];
      if (path === undefined) return;
      const ext = droppedExtension(path);
      if (SUPPORTED_EXTENSIONS.includes(ext)) acceptFile(path);
      else setError(`不支持的文件格式: .${ext}`);
    });
  }, [acceptFile]);

  const selectFile = useCallback(async () => {
    try {
      const path = await openFileDialog({ filters: [FILE_DIALOG_FILTER] });
      if (path) acceptFile(path);
    } catch (err) {
      console.error('选择文件失败:', err);
    }
  }, [acceptFile]);

  const startTranscribe = useCallback(async () => {
    const filePath = selectedFile;
    if (!filePath) return;
    const token = ++runToken.current;
    const live = () => runToken.current === token;
    const o: FileOptions = { scene, enableAIOptimize, enableTranslate, translateTarget, enableTimestamps, useGlobalPrompt, keywords };
    const notes = globalUserNotes;

    setError(null);
    setResult(null);
    setAiWarnings([]);
    setStage('extracting');
    setRunStartedAt(Date.now());
    try {
      logger.debug(`${LOG} 开始 FFmpeg + Opus 压缩...`);
      const extracted = await extractAudio(filePath);
      if (!live()) return;
      const sizeKb = extracted.compressedSizeKb.toFixed(1);
      logger.debug(`${LOG} 压缩完成：${sizeKb} KB，耗时: ${extracted.extractLatencyMs}ms`);

      setStage('transcribing');
      const wantsAi = o.enableAIOptimize || o.enableTranslate;
      const cloudAi = wantsAi && settings.aiProcessMode === 'cloud';
      const userNotes = cloudAi && o.useGlobalPrompt && notes !== '' ? notes : undefined;
      logger.debug(`${LOG} 调用 transcribeAudio，格式: ${extracted.format}，大小: ${sizeKb} KB`);
      logger.debug(`${LOG} 热词长度: ${o.keywords.length}，全局提示词: ${userNotes ? '启用' : '未启用'}`);
      const response = await transcribeAudio(extracted.audioBase64, fileRequestOptions(o, {
        format: extracted.format,
        asrLanguage: settings.asrLanguage,
        cloudAi,
        userNotes,
      }), getServerConfig());
      if (!live()) return;
      if (response?.success !== true || !response.data) {
        throw new Error(typeof response?.error === 'string' && response.error !== '' ? response.error : '云端转写失败');
      }
      const data = response.data;
      logger.debug(`${LOG} ASR 完成，耗时: ${data.latency_ms}ms`);

      const segments = keptSegments(data.segments);
      const base: FileTranscribeResult = {
        originalText: typeof data.text === 'string' ? data.text : '',
        optimizedText: null,
        durationMs: extracted.durationMs,
        sttLatencyMs: typeof data.latency_ms === 'number' ? data.latency_ms : 0,
        aiLatencyMs: null,
        isVideo: extracted.isVideo,
        sourceFilename: extracted.sourceFilename,
        hasTimestamps: o.enableTimestamps && segments.length > 0,
        segments: o.enableTimestamps ? segments : null,
      };

      let final = base;
      if (cloudAi) {
        logger.debug(`${LOG} 服务端 AI 模式，服务器已处理`);
        final = { ...base, optimizedText: presentAiText(data.optimized_text), aiLatencyMs: positiveOrNull(data.ai_latency_ms) };
      } else if (wantsAi) {
        const input = base.hasTimestamps ? formatSegmentsForAi(base.segments ?? []) : base.originalText;
        if (input.trim() !== '') {
          setStage('optimizing');
          logger.debug(`${LOG} 客户端 AI 模式，前端调用 LLM`);
          const local = await localAiStep(input, o, base.hasTimestamps, live);
          if (!live()) return;
          final = { ...base, optimizedText: local.aiText };
          setAiWarnings(local.warnings);
        }
      }
      setResult(final);
      setStage('completed');
    } catch (err) {
      if (!live()) return;
      setError(errorText(err));
      setStage('error');
    } finally {
      if (live()) setRunStartedAt(null);
    }
  }, [selectedFile, scene, enableAIOptimize, enableTranslate, translateTarget, enableTimestamps, useGlobalPrompt, keywords, globalUserNotes, settings.aiProcessMode, settings.asrLanguage]);

  const copyText = useCallback(async (text: string) => {
    try {
      await invoke('copy_to_clipboard', { text });
    } catch (err) {
      console.error('复制失败:', err);
    }
  }, []);

  const exportFile = useCallback(
    async (type: 'srt' | 'txt') => {
      if (!result) return;
      const srt = type === 'srt' && (result.segments ?? []).length > 0;
      const content = srt ? SrtExport(result, showOptimizedSubtitle) : TxtExport(result, showOptimizedSubtitle);
      const kind = srt ? 'srt' : 'txt';
      try {
        const path = await saveFileDialog({
          defaultPath: exportFileName(fileInfo?.name, kind, showOptimizedSubtitle),
          filters: [EXPORT_FILTERS[type]],
        });
        if (!path) return;
        await invoke('write_text_file', { path, content });
      } catch (err) {
        console.error('导出文件失败:', err);
        setError(`导出失败: ${errorText(err)}`);
      }
    },
    [result, fileInfo, showOptimizedSubtitle],
  );

  const scenes = useMemo(() => FILE_SCENES, []);

  return {
    ffmpegStatus,
    selectedFile,
    fileInfo,
    stage,
    error,
    result,
    isProcessing: isRunningStage(stage),
    runStartedAt,
    aiWarnings,
    scene,
    setScene,
    enableAIOptimize,
    setEnableAIOptimize,
    enableTranslate,
    setEnableTranslate,
    translateTarget,
    setTranslateTarget,
    enableTimestamps,
    setEnableTimestamps,
    useGlobalPrompt,
    setUseGlobalPrompt,
    globalUserNotes,
    keywords,
    setKeywords,
    showOptimizedSubtitle,
    setShowOptimizedSubtitle,
    showLangSelector,
    setShowLangSelector,
    isDragOver,
    setIsDragOver,
    selectFile,
    startTranscribe,
    copyText,
    exportFile,
    scenes,
  };
}

export type FileTranscribeState = ReturnType<typeof useFileTranscribe>;

/** The one-shot request's options for a file run. */
export function fileRequestOptions(
  o: FileOptions,
  run: { format: string; asrLanguage: string; cloudAi: boolean; userNotes: string | undefined },
): TranscribeOptions {
  return {
    inputSource: 'file',
    format: run.format,
    language: run.asrLanguage || 'auto',
    enableVad: true,
    returnTimestamps: o.enableTimestamps,
    aiProcessMode: run.cloudAi ? 'cloud' : 'none',
    enableTranslate: run.cloudAi && o.enableTranslate,
    translateTarget: o.enableTranslate ? o.translateTarget : undefined,
    fileScene: run.cloudAi ? o.scene : undefined,
    hasTimestamp: o.enableTimestamps,
    hasSpeakerDiarization: false,
    outputFormat: o.enableTimestamps ? 'srt' : 'txt',
    hotwords: parseHotwords(o.keywords),
    userNotes: run.userNotes,
  };
}

/**
 * The page's own AI step: optimise, then translate what it has. A failed step keeps the text it
 * had and is reported as a warning; the run still completes.
 */
async function localAiStep(
  input: string,
  o: FileOptions,
  hasTimestamp: boolean,
  live: () => boolean,
): Promise<{ aiText: string | null; warnings: AiStepWarning[] }> {
  let current = input;
  let aiText: string | null = null;
  const warnings: AiStepWarning[] = [];
  if (o.enableAIOptimize) {
    try {
      aiText = current = await localAiProcessText({
        mode: 'optimize',
        text: current,
        style: 'standard',
        customSystemPrompt: buildFileScenePrompt({ scene: o.scene, hasTimestamp }),
      });
    } catch (err) {
      console.error('AI 优化失败:', err);
      warnings.push({ step: 'optimize', message: errorText(err) });
    }
  }
  if (o.enableTranslate && live()) {
    try {
      aiText = await localAiProcessText({
        mode: 'translate',
        text: current,
        style: 'standard',
        translateTarget: o.translateTarget,
        customSystemPrompt: buildFileTranslationPrompt(o.translateTarget),
      });
    } catch (err) {
      console.error('AI 翻译失败:', err);
      warnings.push({ step: 'translate', message: errorText(err) });
    }
  }
  return { aiText, warnings };
}

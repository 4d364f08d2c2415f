// What the file page keeps between visits: the user's options in local storage (they outlive the
// program) and the current file, its information, the result and the stage in session storage
// (they last while the main window is open). Every value read back is checked; one of the wrong
// type falls back to its default, so a hand-edited or stale entry cannot break the page.
import type { FileMediaInfo } from '../../bridge';
import { isPlainObject } from '../../shell/storage';
import { normalizeSceneId, DEFAULT_SCENE, type FileSegment, type FileTranscribeResult, type SceneChoice } from './fileScenes';

export const FILE_SETTINGS_KEY = 'fileTranscribe_settings';
export const FILE_STATE_KEY = 'fileTranscribe_state';

export type FileTranscribeStage = 'idle' | 'extracting' | 'transcribing' | 'optimizing' | 'completed' | 'error';
export const RUNNING_STAGES: readonly FileTranscribeStage[] = ['extracting', 'transcribing', 'optimizing'];
const STAGES: readonly FileTranscribeStage[] = ['idle', ...RUNNING_STAGES, 'completed', 'error'];

export function isRunningStage(stage: FileTranscribeStage): boolean {
  return RUNNING_STAGES.includes(stage);
}

/** The chosen file: its name and what the probe told, or the fallback when the probe failed. */
export type FileInfo = { name: string } & Pick<FileMediaInfo, 'durationMs' | 'hasAudio' | 'hasVideo' | 'fileSizeMb'> &
  Partial<Omit<FileMediaInfo, 'durationMs' | 'hasAudio' | 'hasVideo' | 'fileSizeMb'>>;

/** The stored options record, with the keys it was written with. */
export interface StoredFileSettings {
  scene?: unknown;
  enableAIOptimize?: unknown;
  enableTranslate?: unknown;
  translateTarget?: unknown;
  enableTimestamps?: unknown;
  useGlobalPrompt?: unknown;
  keywords?: unknown;
  /** Where older records kept the hotword text. */
  customUserNotes?: unknown;
}

export interface FileOptions {
  scene: SceneChoice;
  enableAIOptimize: boolean;
  enableTranslate: boolean;
  translateTarget: string;
  enableTimestamps: boolean;
  useGlobalPrompt: boolean;
  keywords: string;
}

/** The JSON value stored under `key`, or undefined when there is none or it is unreadable (with `warning`). */
function readStoredJson(storage: Storage, key: string, warning: string): unknown {
  let raw: string | null;
  try {
    raw = storage.getItem(key);
  } catch {
    return undefined;
  }
  if (!raw) return undefined;
  try {
    return JSON.parse(raw);
  } catch (err) {
    console.warn(warning, err);
    return undefined;
  }
}

/**
 * The stored options, or null when there are none or they are not JSON. A non-empty scene id is
 * mapped (legacy ids to their scenes, unknown ids to the default); other keys come as stored.
 */
export function loadFileTranscribeSettings(): StoredFileSettings | null {
  const parsed = readStoredJson(window.localStorage, FILE_SETTINGS_KEY, '读取保存设置失败:');
  if (!isPlainObject(parsed)) return null;
  const record: StoredFileSettings = { ...parsed };
  if (typeof record.scene === 'string' && record.scene !== '') record.scene = normalizeSceneId(record.scene);
  return record;
}

const bool = (v: unknown) => (typeof v === 'boolean' ? v : false);
const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

/** The options the page starts with: the stored ones where they have the right type, else the defaults. */
export function fileOptionsFrom(stored: StoredFileSettings | null, appTranslateTarget: unknown): FileOptions {
  const s = stored ?? {};
  const target = [s.translateTarget, appTranslateTarget].find((v): v is string => typeof v === 'string' && v.trim() !== '');
  return {
    scene: typeof s.scene === 'string' && s.scene !== '' ? normalizeSceneId(s.scene) : DEFAULT_SCENE,
    enableAIOptimize: bool(s.enableAIOptimize),
    enableTranslate: bool(s.enableTranslate),
    translateTarget: target ?? '英语',
    enableTimestamps: bool(s.enableTimestamps),
    useGlobalPrompt: bool(s.useGlobalPrompt),
    keywords: text(s.keywords) ?? text(s.customUserNotes) ?? '',
  };
}

export function saveFileOptions(options: FileOptions): void {
  try {
    window.localStorage.setItem(FILE_SETTINGS_KEY, JSON.stringify(options));
  } catch (err) {
    console.warn('[FileTranscribe] 保存设置失败:', err);
  }
}

// ---- the session's file, result and stage

export interface FileState {
  selectedFile: string | null;
  fileInfo: FileInfo | null;
  result: FileTranscribeResult | null;
  stage: FileTranscribeStage;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const finiteOrNull = (v: unknown) => v === null || finite(v);

function readFileInfo(v: unknown): FileInfo | null {
  if (!isPlainObject(v)) return null;
  const ok =
    typeof v.name === 'string' &&
    finite(v.durationMs) &&
    finite(v.fileSizeMb) &&
    typeof v.hasAudio === 'boolean' &&
    typeof v.hasVideo === 'boolean';
  return ok ? (v as unknown as FileInfo) : null;
}

function readSegment(v: unknown): FileSegment | null {
  if (!isPlainObject(v) || typeof v.text !== 'string' || !finite(v.start) || !finite(v.end)) return null;
  const speaker = v.speaker === undefined || v.speaker === null ? null : v.speaker;
  if (speaker !== null && !(finite(speaker) && speaker >= 0)) return null;
  return { text: v.text, start: v.start, end: v.end, speaker };
}

function readResult(v: unknown): FileTranscribeResult | null {
  if (!isPlainObject(v)) return null;
  let segments: FileSegment[] | null = null;
  if (v.segments !== null) {
    if (!Array.isArray(v.segments)) return null;
    segments = v.segments.map(readSegment).filter((s): s is FileSegment => s !== null);
    if (segments.length !== v.segments.length) return null;
  }
  const ok =
    typeof v.originalText === 'string' &&
    (v.optimizedText === null || typeof v.optimizedText === 'string') &&
    finiteOrNull(v.durationMs) &&
    finite(v.sttLatencyMs) &&
    finiteOrNull(v.aiLatencyMs) &&
    typeof v.isVideo === 'boolean' &&
    typeof v.sourceFilename === 'string' &&
    typeof v.hasTimestamps === 'boolean';
  if (!ok) return null;
  return {
    originalText: v.originalText as string,
    optimizedText: v.optimizedText as string | null,
    durationMs: v.durationMs as number | null,
    sttLatencyMs: v.sttLatencyMs as number,
    aiLatencyMs: v.aiLatencyMs as number | null,
    isVideo: v.isVideo as boolean,
    sourceFilename: v.sourceFilename as string,
    hasTimestamps: (v.hasTimestamps as boolean) && (segments ?? []).length > 0,
    segments,
  };
}

/**
 * The stored file state over `initial`: each of the four values that is present, not empty and
 * of the right shape replaces its initial value; a running stage comes back as "idle".
 */
export function restoreFileState(initial: FileState): FileState {
  const parsed = readStoredJson(window.sessionStorage, FILE_STATE_KEY, '恢复文件转录状态失败:');
  if (!isPlainObject(parsed)) return initial;
  const state = { ...initial };
  if (typeof parsed.selectedFile === 'string' && parsed.selectedFile !== '') state.selectedFile = parsed.selectedFile;
  state.fileInfo = readFileInfo(parsed.fileInfo) ?? state.fileInfo;
  state.result = readResult(parsed.result) ?? state.result;
  if (STAGES.includes(parsed.stage as FileTranscribeStage)) {
    const stage = parsed.stage as FileTranscribeStage;
    state.stage = isRunningStage(stage) ? 'idle' : stage;
  }
  return state;
}

export function saveFileState(state: FileState): void {
  const stored: FileState = { ...state, stage: isRunningStage(state.stage) ? 'idle' : state.stage };
  try {
    window.sessionStorage.setItem(FILE_STATE_KEY, JSON.stringify(stored));
  } catch (err) {
    console.warn('[FileTranscribe] 保存文件转录状态失败:', err);
  }
}

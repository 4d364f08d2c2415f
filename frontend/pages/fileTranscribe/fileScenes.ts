// The fixed data of file transcription: the scenes a file can belong to, the file types the core
// can extract audio from, and the records of one transcription result.

export type FileSceneId = 'movie' | 'tutorial' | 'podcast' | 'music' | 'meeting' | 'general';
/** A stored choice may also be "custom": no scene button, no scene block in the prompt. */
export type SceneChoice = FileSceneId | 'custom';

export interface FileScene {
  id: FileSceneId;
  /** The Chinese name; the page shows `fileScenes.<id>`. */
  label: string;
  icon: string;
  /** The Chinese description; the page shows `fileScenes.<id>Desc`. */
  description: string;
  /** How much colloquial filler the model removes, 1 (least) to 4 (most). */
  cleaningLevel: 1 | 2 | 3 | 4;
  /** The timestamp switch that choosing this scene sets. */
  defaultTimestamp: boolean;
  recommendedFormat: 'srt' | 'txt';
}

export const FILE_SCENES: readonly FileScene[] = [
  { id: 'movie', label: '电影/剧集', icon: '🎬', description: '电影、电视剧、纪录片、动漫等', cleaningLevel: 1, defaultTimestamp: true, recommendedFormat: 'srt' },
  { id: 'tutorial', label: '教学/解说', icon: '📚', description: '教学视频、课程录像、知识解说', cleaningLevel: 3, defaultTimestamp: true, recommendedFormat: 'srt' },
  { id: 'podcast', label: '播客/访谈', icon: '🎙️', description: '播客节目、访谈录音、对谈节目', cleaningLevel: 2, defaultTimestamp: false, recommendedFormat: 'txt' },
  { id: 'music', label: '音乐/歌曲', icon: '🎵', description: '音乐视频、MV、音乐会录像', cleaningLevel: 1, defaultTimestamp: true, recommendedFormat: 'srt' },
  { id: 'meeting', label: '会议录音', icon: '💼', description: '工作会议、讨论记录、培训内容', cleaningLevel: 4, defaultTimestamp: false, recommendedFormat: 'txt' },
  { id: 'general', label: '通用', icon: '📄', description: '基础优化，纠错加标点', cleaningLevel: 3, defaultTimestamp: false, recommendedFormat: 'txt' },
];

export const DEFAULT_SCENE: FileSceneId = 'general';

/** Scene ids of older stored options and the scenes that replaced them. */
export const LEGACY_SCENE_IDS: Readonly<Record<string, FileSceneId>> = { subtitle: 'movie', interview: 'podcast' };

export function getFileSceneById(id: string): FileScene | undefined {
  return FILE_SCENES.find((s) => s.id === id);
}

/** A stored scene id as the page can use it: legacy ids mapped, unknown ids read as the default. */
export function normalizeSceneId(id: string): SceneChoice {
  if (Object.prototype.hasOwnProperty.call(LEGACY_SCENE_IDS, id)) return LEGACY_SCENE_IDS[id]!;
  if (id === 'custom' || getFileSceneById(id)) return id as SceneChoice;
  return DEFAULT_SCENE;
}

// The same fourteen extensions the core's extraction accepts.
export const AUDIO_EXTENSIONS = ['mp3', 'wav', 'm4a', 'flac', 'ogg', 'aac', 'wma'] as const;
export const VIDEO_EXTENSIONS = ['mp4', 'mkv', 'avi', 'mov', 'webm', 'wmv', 'flv'] as const;
export const SUPPORTED_EXTENSIONS: readonly string[] = [...AUDIO_EXTENSIONS, ...VIDEO_EXTENSIONS];

/** One timestamped piece of a transcript; times in seconds from the start of the file. */
export interface FileSegment {
  text: string;
  start: number;
  end: number;
  /** Zero-based speaker number, or null when the server gave none. */
  speaker: number | null;
}

export interface FileTranscribeResult {
  originalText: string;
  /** The AI text (server or local step), or null. */
  optimizedText: string | null;
  /** The media duration from the extraction, when known. */
  durationMs: number | null;
  sttLatencyMs: number;
  aiLatencyMs: number | null;
  isVideo: boolean;
  sourceFilename: string;
  /** At least one timestamped segment was kept. */
  hasTimestamps: boolean;
  /** The kept segments when timestamps were asked for (possibly none), else null. */
  segments: FileSegment[] | null;
}

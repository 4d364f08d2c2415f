// Every command of the native core: its name, the arguments it reads and the JSON it answers.
// `invoke` is typed by this map, so a misspelt command or argument fails the build. The names are
// checked against the core's own command tables by tests/test_page_command_map.cpp; keep one
// entry per line in the form `name: { args: ...; result: ... };`.

// ---- records of the answers

/** One history row; an absent value is null, never left out. */
export interface TranscriptionRecord {
  id: number;
  original_text: string;
  optimized_text: string | null;
  translated_text: string | null;
  audio_path: string | null;
  duration_ms: number | null;
  model_id: string | null;
  stt_provider: string | null;
  stt_latency_ms: number | null;
  ai_tokens: number | null;
  ai_input_tokens: number | null;
  ai_output_tokens: number | null;
  ai_latency_ms: number | null;
  /** UTC, "YYYY-MM-DD HH:MM:SS". */
  created_at: string;
}

export interface TokenStats {
  total_input_tokens: number;
  total_output_tokens: number;
  total_tokens: number;
  total_cost: number;
  count: number;
}

export interface DownloadSpec {
  source: string;
  model_id: string;
  revision: string;
}

export interface AuxiliaryModelConfig {
  type: string;
  dir: string;
  enabled: boolean;
  download: DownloadSpec | null;
  expected_artifacts: string[];
  expected_size_bytes: number;
}

export interface ModelCapabilities {
  vad: boolean;
  punc: boolean;
  timestamps: boolean;
  streaming: boolean;
  languages: string[] | null;
}

export interface ModelInfo {
  id: string;
  name: string | null;
  revision: string | null;
  type: string;
  model_dir: string | null;
  use_int8: boolean;
  expected_artifacts: string[];
  expected_size_bytes: number;
  capabilities: ModelCapabilities;
  description: string | null;
  download: DownloadSpec | null;
}

export interface LocalSTTConfig {
  pipeline: string;
  models: Record<string, ModelInfo>;
  cache_dir: string | null;
  device: string;
  load_on_startup: boolean;
  vad_dir: string | null;
  punc_dir: string | null;
  enable_vad: boolean;
  enable_punc: boolean;
  enable_filler_filter: boolean;
  vad: AuxiliaryModelConfig | null;
  punc: AuxiliaryModelConfig | null;
  timestamp: AuxiliaryModelConfig | null;
}

export interface ModelConfig {
  version: number;
  python: { env_type: string; root_dir: string; version: string | null } | null;
  stt: {
    provider: string;
    selected_model: string | null;
    local: LocalSTTConfig;
    cloud: { enabled: boolean; provider: string | null };
  };
}

/** One closed speech segment: one whole Ogg/Opus stream, or raw PCM when encoding failed. */
export interface AudioSegment {
  seq: number;
  start_ms: number;
  end_ms: number;
  audio_base64: string;
  audio_format: 'audio_ogg_opus' | 'pcm_s16le';
}

export interface VadStreamConfig {
  min_silence_ms: number;
  pad_ms: number;
  max_segment_ms: number;
  min_speech_ms: number;
  enable_opus: boolean;
  use_silero?: boolean;
  silero_threshold?: number | null;
}

export interface VadSegmentResult {
  segments: AudioSegment[];
  total_duration_ms: number;
  speech_duration_ms: number;
}

export interface VadStreamStartResult {
  session_id: string;
}

export interface VadStreamPushResult {
  closed_segments: AudioSegment[];
  buffer_duration_ms: number;
  has_pending_speech: boolean;
}

export interface VadStreamFlushResult {
  remaining_segments: AudioSegment[];
  total_speech_duration_ms: number;
}

export interface VadModelStatus {
  available: boolean;
  info: string;
}

export interface VadTestSegment {
  seq: number;
  startMs: number;
  endMs: number;
  durationMs: number;
  startSample: number;
  endSample: number;
}

export interface TestVadTimestampsResult {
  segments: VadTestSegment[];
  totalDurationMs: number;
  speechDurationMs: number;
  totalSamples: number;
  sampleRate: number;
}

export interface FileMediaInfo {
  audioCodec: string | null;
  durationMs: number;
  durationSecs: number;
  fileSizeBytes: number;
  fileSizeMb: number;
  hasAudio: boolean;
  hasVideo: boolean;
}

export interface FfmpegStatus {
  available: boolean;
  version: string | null;
}

export interface SupportedFormats {
  audio: string[];
  video: string[];
}

export interface ExtractAudioForCloudResult {
  audioBase64: string;
  durationMs: number | null;
  isVideo: boolean;
  sourceFilename: string;
  extractLatencyMs: number;
}

export interface ExtractAudioCompressedResult {
  audioBase64: string;
  format: 'audio_ogg_opus';
  durationMs: number | null;
  isVideo: boolean;
  sourceFilename: string;
  compressedSizeKb: number;
  extractLatencyMs: number;
}

export interface ExtractAudioWithVadResult {
  segments: AudioSegment[];
  totalDurationMs: number;
  speechDurationMs: number;
  isVideo: boolean;
  sourceFilename: string;
  extractLatencyMs: number;
  vadLatencyMs: number;
}

export interface CallLlmApiArgs {
  providerId: string;
  baseUrl: string;
  apiKey: string;
  modelId: string;
  flowId?: string | null;
  userId?: string | null;
  aiProcessMode?: string | null;
  mode?: string | null;
  style?: string | null;
  industriesPresent?: boolean | null;
  industriesCount?: number | null;
  translateEnabled?: boolean | null;
  translateTarget?: string | null;
  systemPrompt: string;
  userText: string;
  temperature?: number;
  maxTokens?: number | null;
}

export interface CallLlmApiResult {
  text: string;
  promptTokens: number | null;
  completionTokens: number | null;
  totalTokens: number | null;
  latencyMs: number;
}

export interface TestProviderConnectionArgs {
  providerType: string;
  providerId: string;
  baseUrl: string;
  apiKey: string;
  modelId: string;
}

export interface TestProviderConnectionResult {
  success: boolean;
  message: string;
  latency_ms: number;
}

/** An optional argument: absent and null mean the same to the core. */
type Opt<T> = T | null | undefined;

// ---- the commands

export interface CoreCommands {
  greet: { args: { name: string }; result: string };
  get_config: { args: void; result: ModelConfig };
  check_file_format_supported: { args: { filePath: string }; result: boolean };
  check_ffmpeg_status: { args: void; result: FfmpegStatus };
  get_setting: { args: { key: string }; result: string | null };
  set_setting: { args: { key: string; value: string }; result: null };
  save_transcription: {
    args: {
      originalText: string;
      optimizedText?: Opt<string>;
      translatedText?: Opt<string>;
      audioPath?: Opt<string>;
      durationMs?: Opt<number>;
      sttLatencyMs?: Opt<number>;
      aiLatencyMs?: Opt<number>;
    };
    result: number;
  };
  list_transcriptions: { args: { limit?: Opt<number>; offset?: Opt<number> }; result: TranscriptionRecord[] };
  delete_transcription: { args: { id: number }; result: null };
  delete_transcriptions_before_days: { args: { days: number }; result: number };
  /** [row count, total duration in ms]. */
  count_transcriptions: { args: { sinceTimestamp: number }; result: [number, number] };
  search_transcriptions: { args: { query: string; sinceTimestamp: number }; result: TranscriptionRecord[] };
  clear_transcriptions: { args: void; result: null };
  update_transcription_optimized_text: { args: { id: number; optimizedText?: Opt<string> }; result: null };
  get_token_stats: { args: { days: number }; result: TokenStats };
  get_db_size: { args: void; result: number };
  get_db_path: { args: void; result: string };
  get_log_dir: { args: void; result: string };
  get_audio_dir: { args: void; result: string };
  open_folder: { args: { path: string }; result: null };
  clear_logs: { args: void; result: null };
  clear_audio_files: { args: void; result: null };
  clear_transcription_audio_path: { args: { path: string }; result: number };
  clear_all_transcription_audio_paths: { args: void; result: number };
  save_audio_file: { args: { pcmBase64: string; sessionId: string }; result: string };
  open_audio_file: { args: { path: string }; result: null };
  read_audio_file: { args: { path: string }; result: string };
  register_hotkey: { args: { shortcut: string; action: string }; result: null };
  unregister_hotkey: { args: { shortcut: string }; result: null };
  is_hotkey_registered: { args: { shortcut: string }; result: boolean };
  copy_to_clipboard: { args: { text: string }; result: null };
  paste_text: { args: { text: string; delayMs?: Opt<number> }; result: null };
  read_clipboard: { args: void; result: string };
  set_system_mute: { args: { mute: boolean }; result: null };
  get_system_mute: { args: void; result: boolean };
  disable_webview_status_bar: { args: { label: string }; result: null };
  set_titlebar_color: { args: { label: string; bgColor: string; textColor?: Opt<string> }; result: null };
  write_prompt_debug_log: { args: { content: string }; result: null };
  read_prompt_debug_log: { args: void; result: string };
  delete_prompt_debug_log: { args: void; result: null };
  write_text_file: { args: { path: string; content: string }; result: null };
  get_vad_model_status: { args: void; result: VadModelStatus };
  vad_segment_audio: { args: { audioBase64: string; enableOpus: boolean }; result: VadSegmentResult };
  vad_stream_start: { args: { config?: Opt<VadStreamConfig> }; result: VadStreamStartResult };
  vad_stream_push: { args: { sessionId: string; audioBase64: string }; result: VadStreamPushResult };
  vad_stream_flush: { args: { sessionId: string; maxEndMs?: Opt<number> }; result: VadStreamFlushResult };
  vad_stream_cancel: { args: { sessionId: string }; result: null };
  get_file_media_info: { args: { filePath: string }; result: FileMediaInfo };
  get_supported_formats: { args: void; result: SupportedFormats };
  test_vad_timestamps: { args: { filePath: string }; result: TestVadTimestampsResult };
  extract_audio_for_cloud: { args: { filePath: string }; result: ExtractAudioForCloudResult };
  extract_audio_compressed: { args: { filePath: string }; result: ExtractAudioCompressedResult };
  extract_audio_with_vad: { args: { filePath: string }; result: ExtractAudioWithVadResult };
  test_provider_connection: { args: { args: TestProviderConnectionArgs }; result: TestProviderConnectionResult };
  call_llm_api: { args: { args: CallLlmApiArgs }; result: CallLlmApiResult };
}

export type CommandName = keyof CoreCommands;
export type CommandArgs<K extends CommandName> = CoreCommands[K]['args'];
export type CommandResult<K extends CommandName> = CoreCommands[K]['result'];

/**
 * The argument list of `invoke` for a command: nothing for a command without arguments, an
 * optional object when every argument is optional, else the object.
 */
export type CommandArgsParam<K extends CommandName> = [CommandArgs<K>] extends [void]
  ? []
  : Record<string, never> extends CommandArgs<K>
    ? [args?: CommandArgs<K>]
    : [args: CommandArgs<K>];

/** The shell's own operations ("plugin:<facility>|<operation>"), typed by their wrappers in this folder. */
export type ShellOperation = `plugin:${string}`;

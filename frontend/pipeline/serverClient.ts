// The page's client of the cloud speech server's node API: one independent request per endpoint,
// the connection test and the header builder. Every call reads the base URL and the key from a
// `ServerConfig` when it starts and runs under a time limit of its own.
import { isPlainObject } from '../shell/storage';
import { getServerBaseUrl, getServerConfig, type ServerConfig } from './serverConfig';
import { failureMessage, failureText, timedRequest } from './timedRequest';

// ---- records of the API

export interface ServerError {
  code: string;
  message: string;
}

export type ServerResult<T> = ({ success: true } & T) | { success: false; error: ServerError };

export interface TranscribeOptions {
  language?: string;
  aiProcessMode?: string;
  enableTranslate?: boolean;
  translateTarget?: string;
  format?: string;
  enableVad?: boolean;
  returnTimestamps?: boolean;
  inputSource?: string;
  style?: string;
  industries?: string;
  userNotes?: string;
  hotwords?: string[];
  fileScene?: string;
  hasTimestamp?: boolean;
  hasSpeakerDiarization?: boolean;
  outputFormat?: string;
}

export interface TranscriptSegment {
  text: string;
  start: number;
  end: number;
  speaker: number | null;
}

export interface ServerTranscriptData {
  text: string;
  optimized_text?: string;
  translated_text?: string;
  latency_ms: number;
  duration_ms: number;
  ai_latency_ms?: number;
  model_used?: string;
  ai_success?: boolean;
  ai_error_code?: string;
  ai_error_message?: string;
  ai_rate_limited?: boolean;
  ai_retry_after_seconds?: number;
  segments?: TranscriptSegment[];
}

export interface TranscribeResponse {
  success: boolean;
  data?: ServerTranscriptData;
  error?: string;
}

export interface StreamStartOptions {
  format: string;
  sampleRate: number;
  channels: number;
  aiProcessMode: string;
  language?: string;
  enableTranslate?: boolean;
  translateTarget?: string;
  style?: string;
  industries?: string;
  userNotes?: string;
  hotwords?: string[];
}

export interface ServerStreamSession {
  session_id: string;
  session_token: string;
  expires_at_ms: number;
}

export interface StreamAppendSegment {
  seq: number;
  start_ms: number;
  end_ms: number;
  audio_base64: string;
  is_final?: true;
}

export interface StreamAppendResult {
  session_id?: string;
  accepted_seqs?: number[];
  duplicate_seqs?: number[];
  conflict_seqs?: number[];
  missing_seqs?: number[];
  last_contiguous_seq?: number;
  asr_completed_seqs?: number[];
}

export interface StreamFinalizeResult {
  request_id?: string;
  data?: ServerTranscriptData;
  stream_meta?: { dropped_seqs?: number[] };
}

export interface FinalizeOptions {
  waitMissingMs?: number;
  finalizeMode?: string;
}

export interface AiOptimizeRequest {
  text: string;
  style?: string;
  industries?: string;
  userNotes?: string;
  enableTranslate?: boolean;
  translateTarget?: string;
}

export interface AiOptimizeData {
  optimized_text?: string;
  translated_text?: string;
  ai_success?: boolean;
  ai_error_code?: string;
  ai_error_message?: string;
  ai_latency_ms?: number;
}

export interface HealthAnswer {
  uptime_seconds?: number;
  [key: string]: unknown;
}

export interface ServerModel {
  id: string;
  name: string;
  /** "ready" means loaded and usable. */
  status: string;
}

export type ConnectionTestResult =
  | { success: true; message: string; models?: ServerModel[] }
  | { success: false; message: string };

export interface VersionInfo {
  latest_version: string;
  title?: string;
  body?: string;
  published_at?: string;
  download_url?: string;
}

export interface Announcement {
  id: string;
  title: string;
  content: string;
  type: string;
  priority: string;
  created_at: string;
  expires_at?: string;
  version_min?: string;
  version_max?: string;
  action_url?: string;
  action_text?: string;
}

// ---- time limits (a hung server must not hang the recorder with the microphone open)

export const SERVER_TIME_LIMITS_MS = {
  health: 10_000,
  models: 10_000,
  version: 10_000,
  announcements: 10_000,
  start: 10_000,
  append: 15_000,
  /** Plus the wait for missing segments that the call asks for. */
  finalize: 30_000,
  cancel: 5_000,
  aiText: 60_000,
  /** The least for a one-shot upload; longer audio gets its own length on top. */
  transcribe: 60_000,
} as const;

const PCM_BYTES_PER_SECOND = 32_000;
// Opus at the 24 kb/s the file page compresses to.
const OPUS_BYTES_PER_SECOND = 3_000;

/** A one-shot upload may take a minute plus the audio's own duration. */
export function transcribeTimeLimitMs(audioBase64: string, format: string): number {
  const bytes = Math.floor((audioBase64.length * 3) / 4);
  const perSecond = format === 'pcm' ? PCM_BYTES_PER_SECOND : OPUS_BYTES_PER_SECOND;
  return SERVER_TIME_LIMITS_MS.transcribe + Math.ceil((bytes / perSecond) * 1000);
}

// ---- requests

export function buildServerHeaders(apiKey: string): Record<string, string> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (typeof apiKey === 'string' && apiKey !== '') headers.Authorization = `Bearer ${apiKey}`;
  return headers;
}

interface Target {
  url: string;
  headers: Record<string, string>;
}

function target(path: string, config?: ServerConfig): Target {
  const c = config ?? getServerConfig();
  return { url: getServerBaseUrl(c) + path, headers: buildServerHeaders(c.apiKey) };
}

/** Drops absent values, so that they are left out of the JSON instead of sent as null. */
function present(entries: [string, unknown][]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of entries) if (v !== undefined && v !== null) out[k] = v;
  return out;
}

interface RawAnswer {
  status: number;
  statusText: string;
  ok: boolean;
  text: string;
}

async function send(t: Target, method: 'GET' | 'POST', limitMs: number, body?: unknown): Promise<RawAnswer> {
  return timedRequest(
    t.url,
    { method, headers: t.headers, body: body === undefined ? undefined : JSON.stringify(body) },
    limitMs,
    async (res) => ({ status: res.status, statusText: res.statusText, ok: res.ok, text: await res.text() }),
  );
}

type Outcome = { ok: true; body: Record<string, unknown> } | { ok: false; error: ServerError; unanswered: boolean };

const textOf = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);

/**
 * The failure mapping of the streaming and AI-text calls: no answer or a body that is not JSON is
 * "NETWORK_ERROR"; a non-2xx status or `success: false` carries the server's code or the call's.
 */
async function post(t: Target, body: unknown, limitMs: number, defaultCode: string): Promise<Outcome> {
  let answer: RawAnswer;
  let parsed: unknown;
  try {
    answer = await send(t, 'POST', limitMs, body);
    parsed = JSON.parse(answer.text);
  } catch (err) {
    return { ok: false, unanswered: true, error: { code: 'NETWORK_ERROR', message: failureText(err) } };
  }
  const json = isPlainObject(parsed) ? parsed : {};
  if (!answer.ok || json.success === false) {
    const error = isPlainObject(json.error) ? json.error : {};
    return {
      ok: false,
      unanswered: false,
      error: {
        code: textOf(error.code) ?? defaultCode,
        message: textOf(error.message) ?? textOf(json.detail) ?? `HTTP ${answer.status}`,
      },
    };
  }
  return { ok: true, body: json };
}

function pick<K extends string>(body: Record<string, unknown>, keys: readonly K[]): Partial<Record<K, unknown>> {
  const out: Partial<Record<K, unknown>> = {};
  for (const k of keys) if (k in body) out[k] = body[k];
  return out;
}

/** GET whose failed status rejects with `label: status statusText`; a body that is not JSON rejects. */
async function getJson(path: string, label: string, limitMs: number, config?: ServerConfig): Promise<unknown> {
  const answer = await send(target(path, config), 'GET', limitMs);
  if (!answer.ok) throw new Error(`${label}: ${answer.status} ${answer.statusText}`);
  return JSON.parse(answer.text) as unknown;
}

export async function checkHealth(config?: ServerConfig): Promise<HealthAnswer> {
  const body = await getJson('/api/v1/health', '健康检查失败', SERVER_TIME_LIMITS_MS.health, config);
  return (isPlainObject(body) ? body : {}) as HealthAnswer;
}

export async function fetchModels(config?: ServerConfig): Promise<ServerModel[]> {
  const body = await getJson('/api/v1/models', '获取模型列表失败', SERVER_TIME_LIMITS_MS.models, config);
  const models = isPlainObject(body) ? body.models : undefined;
  return Array.isArray(models) ? (models.filter(isPlainObject) as unknown as ServerModel[]) : [];
}

/** Health, then the model list; never rejects. */
export async function testConnection(config?: ServerConfig): Promise<ConnectionTestResult> {
  try {
    const health = await checkHealth(config);
    let models: ServerModel[] = [];
    try {
      models = await fetchModels(config);
    } catch (err) {
      console.debug('[testConnection] 获取模型列表失败（可能需要 API Key）:', err);
    }
    const ready = models.filter((m) => m.status === 'ready').length;
    let message = `连接成功！服务器运行 ${health.uptime_seconds} 秒`;
    if (models.length > 0) message += `，已加载 ${ready}/${models.length} 个模型`;
    return models.length > 0 ? { success: true, message, models } : { success: true, message };
  } catch (err) {
    return { success: false, message: `连接失败: ${failureMessage(err)}` };
  }
}

export async function fetchVersionInfo(): Promise<{ success: true; data: VersionInfo } | { success: false; error: string }> {
  try {
    const answer = await send(target('/api/v1/version'), 'GET', SERVER_TIME_LIMITS_MS.version);
    if (answer.status === 404) return { success: false, error: '接口未实现' };
    if (!answer.ok) return { success: false, error: `获取版本信息失败: ${answer.status}` };
    return { success: true, data: JSON.parse(answer.text) as VersionInfo };
  } catch (err) {
    console.debug('[fetchVersionInfo] 网络错误:', err);
    return { success: false, error: failureMessage(err) };
  }
}

export async function fetchAnnouncements(): Promise<{ success: boolean; announcements: Announcement[]; error?: string }> {
  try {
    const answer = await send(target('/api/v1/announcements'), 'GET', SERVER_TIME_LIMITS_MS.announcements);
    if (answer.status === 404) return { success: true, announcements: [] };
    if (!answer.ok) return { success: false, announcements: [], error: `获取公告失败: ${answer.status}` };
    const body: unknown = JSON.parse(answer.text);
    const list = isPlainObject(body) ? body.announcements : undefined;
    return { success: true, announcements: Array.isArray(list) ? (list as Announcement[]) : [] };
  } catch (err) {
    console.debug('[fetchAnnouncements] 网络错误:', err);
    return { success: false, announcements: [], error: failureMessage(err) };
  }
}

/** The options object of a one-shot request; "cloud only" fields travel only in cloud AI mode. */
export function transcribeRequestOptions(o: TranscribeOptions): Record<string, unknown> {
  const cloud = o.aiProcessMode === 'cloud';
  const translate = cloud && (o.enableTranslate ?? false);
  const ifCloud = (v: unknown) => (cloud ? v : undefined);
  return present([
    ['language', o.language ?? 'auto'],
    ['enable_vad', o.enableVad ?? true],
    ['enable_punc', true],
    ['enable_filler_filter', true],
    ['enable_ai_optimize', cloud],
    ['return_timestamps', o.returnTimestamps ?? false],
    ['enable_diarization', false],
    ['input_source', o.inputSource ?? 'recording'],
    ['style', ifCloud(o.style ?? 'standard')],
    ['industries', ifCloud(o.industries)],
    ['user_notes', ifCloud(o.userNotes)],
    ['hotwords', o.hotwords],
    ['file_scene', ifCloud(o.fileScene)],
    ['has_timestamp', ifCloud(o.hasTimestamp)],
    ['has_speaker_diarization', ifCloud(o.hasSpeakerDiarization)],
    ['output_format', ifCloud(o.outputFormat)],
    ['enable_translate', translate],
    ['translate_target', translate ? (o.translateTarget ?? '英文') : undefined],
  ]);
}

/** One-shot transcription of a whole recording or file. */
export async function transcribeAudio(
  audioBase64: string,
  options: TranscribeOptions = {},
  config?: ServerConfig,
): Promise<TranscribeResponse> {
  const format = options.format ?? 'pcm';
  const body = { audio_base64: audioBase64, format, sample_rate: 16000, options: transcribeRequestOptions(options) };
  const answer = await send(target('/api/v1/transcribe', config), 'POST', transcribeTimeLimitMs(audioBase64, format), body);
  if (!answer.ok) {
    let detail: unknown;
    try {
      detail = JSON.parse(answer.text);
    } catch {
      throw new Error(`转写失败: ${answer.status} ${answer.statusText}`);
    }
    throw new Error((isPlainObject(detail) && textOf(detail.detail)) || `转写失败: ${answer.status}`);
  }
  return JSON.parse(answer.text) as TranscribeResponse;
}

/** The options object of a stream start. */
export function streamStartRequestOptions(o: StreamStartOptions): Record<string, unknown> {
  const translate = o.enableTranslate ?? false;
  return present([
    ['language', o.language ?? 'auto'],
    ['enable_vad', false],
    ['enable_punc', true],
    ['enable_filler_filter', true],
    ['return_timestamps', false],
    ['input_source', 'recording'],
    ['enable_ai_optimize', o.aiProcessMode === 'cloud'],
    ['enable_translate', translate],
    ['translate_target', translate ? o.translateTarget : undefined],
    ['style', o.style ?? 'standard'],
    ['industries', o.industries],
    ['user_notes', o.userNotes],
    ['hotwords', o.hotwords],
  ]);
}

export async function transcribeStreamStart(
  options: StreamStartOptions,
  config?: ServerConfig,
): Promise<ServerResult<ServerStreamSession>> {
  const opts = streamStartRequestOptions(options);
  console.debug('[transcribeStreamStart] 请求参数:', {
    ai_process_mode: options.aiProcessMode,
    enable_ai_optimize: opts.enable_ai_optimize,
    enable_translate: opts.enable_translate,
    translate_target: opts.translate_target,
    style: opts.style,
    has_industries: Boolean(options.industries),
    has_user_notes: Boolean(options.userNotes),
    hotwords_count: options.hotwords?.length ?? 0,
  });
  const body = {
    format: options.format,
    sample_rate: options.sampleRate,
    channels: options.channels,
    ai_process_mode: options.aiProcessMode,
    options: opts,
  };
  const r = await post(target('/api/v1/transcribe_stream/start', config), body, SERVER_TIME_LIMITS_MS.start, 'START_FAILED');
  if (!r.ok) return { success: false, error: r.error };
  return { success: true, ...(pick(r.body, ['session_id', 'session_token', 'expires_at_ms']) as ServerStreamSession) };
}

export async function transcribeStreamAppend(
  sessionId: string,
  sessionToken: string,
  segments: StreamAppendSegment[],
): Promise<ServerResult<StreamAppendResult>> {
  const body = { session_id: sessionId, session_token: sessionToken, segments };
  const r = await post(target('/api/v1/transcribe_stream/append'), body, SERVER_TIME_LIMITS_MS.append, 'APPEND_FAILED');
  if (!r.ok) return { success: false, error: r.error };
  const keys = [
    'session_id',
    'accepted_seqs',
    'duplicate_seqs',
    'conflict_seqs',
    'missing_seqs',
    'last_contiguous_seq',
    'asr_completed_seqs',
  ] as const;
  return { success: true, ...(pick(r.body, keys) as StreamAppendResult) };
}

export async function transcribeStreamFinalize(
  sessionId: string,
  sessionToken: string,
  options: FinalizeOptions = {},
): Promise<ServerResult<StreamFinalizeResult>> {
  const wait = options.waitMissingMs ?? 2000;
  const body = {
    session_id: sessionId,
    session_token: sessionToken,
    wait_missing_ms: wait,
    finalize_mode: options.finalizeMode ?? 'full',
  };
  const limit = SERVER_TIME_LIMITS_MS.finalize + Math.max(0, wait);
  const r = await post(target('/api/v1/transcribe_stream/finalize'), body, limit, 'FINALIZE_FAILED');
  if (r.ok || !r.unanswered) logFinalizeAnswer(r);
  if (!r.ok) return { success: false, error: r.error };
  return { success: true, ...(pick(r.body, ['request_id', 'data', 'stream_meta']) as StreamFinalizeResult) };
}

function logFinalizeAnswer(r: Outcome): void {
  const data = r.ok && isPlainObject(r.body.data) ? r.body.data : {};
  const has = (v: unknown) => (typeof v === 'string' && v !== '' ? '有' : '无');
  console.info('[transcribeStreamFinalize] 服务器响应:', {
    success: r.ok,
    text_length: typeof data.text === 'string' ? data.text.length : 0,
    optimized_text: has(data.optimized_text),
    translated_text: has(data.translated_text),
    latency_ms: data.latency_ms,
    ai_latency_ms: data.ai_latency_ms,
    model_used: data.model_used,
    ai_success: data.ai_success,
    ai_error_code: data.ai_error_code,
    ai_rate_limited: data.ai_rate_limited,
    ai_retry_after_seconds: data.ai_retry_after_seconds,
  });
}

/** Ends a session on the server; a cancel that cannot reach the server counts as done. */
export async function transcribeStreamCancel(sessionId: string, sessionToken: string): Promise<ServerResult<object>> {
  const body = { session_id: sessionId, session_token: sessionToken };
  const r = await post(target('/api/v1/transcribe_stream/cancel'), body, SERVER_TIME_LIMITS_MS.cancel, 'CANCEL_FAILED');
  if (r.ok) return { success: true };
  if (r.unanswered) {
    console.warn('[transcribeStreamCancel] 网络错误:', r.error.message);
    return { success: true };
  }
  return { success: false, error: r.error };
}

/** The server's AI step on a text already recognised (the main window's retry). */
export async function aiOptimizeText(request: AiOptimizeRequest): Promise<ServerResult<{ data: AiOptimizeData }>> {
  const translate = request.enableTranslate ?? false;
  const body = present([
    ['text', request.text],
    ['style', request.style ?? 'standard'],
    ['industries', request.industries],
    ['user_notes', request.userNotes],
    ['enable_translate', translate],
    ['translate_target', translate ? request.translateTarget : undefined],
  ]);
  console.info('[aiOptimizeText] 请求参数:', {
    text_length: request.text.length,
    style: body.style,
    has_industries: Boolean(request.industries),
    enable_translate: translate,
    translate_target: body.translate_target,
  });
  const r = await post(target('/api/v1/ai_optimize_text'), body, SERVER_TIME_LIMITS_MS.aiText, 'AI_OPTIMIZE_FAILED');
  const data = r.ok && isPlainObject(r.body.data) ? (r.body.data as AiOptimizeData) : undefined;
  console.info('[aiOptimizeText] 服务器响应:', {
    success: r.ok,
    ai_success: data?.ai_success,
    ai_error_code: data?.ai_error_code,
    ai_latency_ms: data?.ai_latency_ms,
  });
  if (!r.ok) return { success: false, error: r.error };
  return { success: true, data: r.body.data as AiOptimizeData };
}

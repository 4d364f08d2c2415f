// Local AI processing: the page itself asks the user's own language-model provider to optimise or
// translate a text. The request goes through the core's `call_llm_api` (the page never speaks to
// the provider); a translation answer is one JSON object with the re-optimised and the translated
// text. A hidden developer switch records every request's parameters (never the API key) in the
// prompt debug log that the core keeps.
import { invoke, isInShell, type CallLlmApiArgs } from '../bridge';
import { logger } from '../shell/logger';
import type { IndustrySelection } from '../pages/industry/industryConfig';
import type { UserNote } from '../pages/settings/userNotes';
import { buildChatCompletionsUrl, getActiveProvider, getEffectiveProviderConfig } from './llmConfig';
import { buildSystemPrompt } from './promptBuilder';

export interface LlmCredentials {
  base_url: string;
  api_key: string;
  model_id: string;
}

export type LocalAiMode = 'optimize' | 'translate';

export interface LocalAiRequest {
  mode: LocalAiMode;
  /** The text to process: the user message of the request. */
  text: string;
  /** "standard", "minimal", "work" or "qa"; absent or empty means "standard". */
  style?: string;
  industries?: IndustrySelection[];
  /** Target language name; callers pass it only with mode "translate". */
  translateTarget?: string;
  userNotes?: UserNote[];
  /** A finished system prompt; when non-empty it replaces the built one. */
  customSystemPrompt?: string;
  /** Ties the requests of one dictation together in the core's log. */
  flowId?: string;
  userId?: string;
}

export interface LocalAiResult {
  /** The model's answer; for a parsed translation the translated text. */
  text: string;
  /** Only for a parsed translation: the re-optimised source text. */
  optimized_text?: string;
  prompt_tokens: number | null;
  completion_tokens: number | null;
  total_tokens: number | null;
}

export interface TranslationAnswer {
  optimized_text: string;
  translated_text: string;
}

/** The fields of a request that only feed the core's log. */
export interface LlmLogFields {
  flowId?: string;
  userId?: string;
  mode: string;
  style: string;
  industriesPresent: boolean;
  industriesCount: number;
  translateEnabled: boolean;
  /** Sent only when `translateEnabled` is true. */
  translateTarget?: string;
}

export interface PromptDebugEntry {
  version: 2;
  timestamp: string;
  requestId: string;
  mode: string;
  style: string;
  hasStylePrompt: true;
  hasIndustries: boolean;
  industriesCount: number;
  hasUserNotes: boolean;
  userNotesCount: number;
  hasTranslatePrompt: boolean;
  translateTarget?: string;
  providerId: string;
  modelId: string;
  baseUrl: string;
  requestUrl: string;
  temperature: number;
  requestHeaders: Record<string, string>;
  inputTextLength: number;
  systemPromptLength: number;
  systemPromptHash: string;
}

export const NO_PROVIDER_ERROR = '未选择服务商，请先到“设置-大模型”选择并保存配置';
export const UNKNOWN_PROVIDER_ERROR = '读取服务商配置失败，请重新选择并保存';
/** A model that answers nothing has not done the job: the caller keeps the text it had. */
export const EMPTY_ANSWER_ERROR = '大模型返回内容为空';
export const TRANSLATION_PARSE_WARNING = '⚠️ [本地AI] 翻译 JSON 解析失败，使用原始输出';

export const LLM_TEMPERATURE = 0.3;
export const PROMPT_DEBUG_KEY = 'sorvanel_debug_prompt';
export const PROMPT_DEBUG_LOG_LIMIT = 200;

// ---- provider

/** The active provider's effective settings; throws the user's error text when there are none. */
export function getActiveLlmCredentials(): LlmCredentials {
  const active = getActiveProvider();
  if (!active || !active.providerId) throw new Error(NO_PROVIDER_ERROR);
  const config = getEffectiveProviderConfig(active.providerId);
  if (!config) throw new Error(UNKNOWN_PROVIDER_ERROR);
  return { base_url: config.baseUrl, api_key: config.apiKey, model_id: config.modelId };
}

/** One chat completion through the core. A rejection of the command passes through unchanged. */
export async function invokeCallLlmApi(
  credentials: LlmCredentials,
  providerId: string,
  systemPrompt: string,
  userText: string,
  log: LlmLogFields,
): Promise<Omit<LocalAiResult, 'optimized_text'>> {
  const args: CallLlmApiArgs = {
    providerId,
    baseUrl: credentials.base_url,
    apiKey: credentials.api_key,
    modelId: credentials.model_id,
    ...(log.flowId !== undefined ? { flowId: log.flowId } : {}),
    ...(log.userId !== undefined ? { userId: log.userId } : {}),
    aiProcessMode: 'local',
    mode: log.mode,
    style: log.style,
    industriesPresent: log.industriesPresent,
    industriesCount: log.industriesCount,
    translateEnabled: log.translateEnabled,
    ...(log.translateEnabled ? { translateTarget: log.translateTarget } : {}),
    systemPrompt,
    userText,
    temperature: LLM_TEMPERATURE,
  };
  const result = await invoke('call_llm_api', { args });
  logger.debug(`[本地AI] ${log.mode} 完成, 耗时 ${result.latencyMs}ms`);
  return {
    text: result.text,
    prompt_tokens: result.promptTokens,
    completion_tokens: result.completionTokens,
    total_tokens: result.totalTokens,
  };
}

// ---- translation answer

function translationFields(value: unknown): TranslationAnswer | undefined {
  if (value === null || typeof value !== 'object') return undefined;
  const { optimized_text: optimized, translated_text: translated } = value as Record<string, unknown>;
  // Fields that are not texts are no translation: the raw answer is used instead.
  if (typeof optimized !== 'string' || typeof translated !== 'string') return undefined;
  if (optimized === '' || translated === '') return undefined;
  return { optimized_text: optimized, translated_text: translated };
}

function parseJson(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

const OPTIMIZED_KEY = '"optimized_text"';
const TRANSLATED_KEY = '"translated_text"';

/**
 * The two texts of a translation answer, or undefined. A valid JSON answer is taken as it is;
 * otherwise the object is looked for inside prose or a code fence: from the first "{" that is
 * followed by both quoted keys and a "}", to the last "}".
 */
export function parseTranslationJson(answer: string): TranslationAnswer | undefined {
  const whole = parseJson(answer);
  if (whole.ok) return translationFields(whole.value);

  // The first "{" is the earliest start; if the keys don't follow it, they follow no later one.
  const start = answer.indexOf('{');
  if (start < 0) return undefined;
  const optimized = answer.indexOf(OPTIMIZED_KEY, start + 1);
  if (optimized < 0) return undefined;
  const translated = answer.indexOf(TRANSLATED_KEY, optimized + OPTIMIZED_KEY.length);
  if (translated < 0) return undefined;
  const end = answer.lastIndexOf('}');
  if (end < translated + TRANSLATED_KEY.length) return undefined;
  const span = parseJson(answer.slice(start, end + 1));
  return span.ok ? translationFields(span.value) : undefined;
}

// ---- request

function enabledNotes(notes: UserNote[] | undefined): UserNote[] {
  return (notes ?? []).filter((n) => n.enabled);
}

export async function localAiProcess(request: LocalAiRequest): Promise<LocalAiResult> {
  const credentials = getActiveLlmCredentials();
  const providerId = getActiveProvider()?.providerId ?? '';
  const style = request.style || 'standard';
  const industriesCount = request.industries?.length ?? 0;
  const translateEnabled = request.mode === 'translate' && !!request.translateTarget;
  const systemPrompt =
    request.customSystemPrompt ||
    buildSystemPrompt({
      style,
      industries: request.industries,
      translateTo: request.translateTarget,
      userNotes: request.userNotes,
    });

  if (isPromptDebugEnabled()) {
    const notes = enabledNotes(request.userNotes);
    await appendPromptDebugEntry({
      version: 2,
      timestamp: new Date().toLocaleString('zh-CN'),
      requestId: `${Date.now()}-${Math.random().toString(16).slice(2)}`,
      mode: request.mode,
      style,
      hasStylePrompt: true,
      hasIndustries: industriesCount > 0,
      industriesCount,
      hasUserNotes: notes.length > 0,
      userNotesCount: notes.length,
      hasTranslatePrompt: translateEnabled,
      ...(request.translateTarget != null ? { translateTarget: request.translateTarget } : {}),
      providerId,
      modelId: credentials.model_id,
      baseUrl: credentials.base_url,
      requestUrl: buildChatCompletionsUrl(credentials.base_url),
      temperature: LLM_TEMPERATURE,
      requestHeaders: maskedLlmHeaders(providerId),
      inputTextLength: request.text.length,
      systemPromptLength: systemPrompt.length,
      systemPromptHash: fnv1a32Hash(systemPrompt),
    });
  }

  const answer = await invokeCallLlmApi(credentials, providerId, systemPrompt, request.text, {
    flowId: request.flowId,
    userId: request.userId,
    mode: request.mode,
    style,
    industriesPresent: industriesCount > 0,
    industriesCount,
    translateEnabled,
    translateTarget: request.translateTarget,
  });
  if (answer.text === '') throw new Error(EMPTY_ANSWER_ERROR);

  if (translateEnabled) {
    const parsed = parseTranslationJson(answer.text);
    if (parsed) return { ...answer, text: parsed.translated_text, optimized_text: parsed.optimized_text };
    logger.warn(TRANSLATION_PARSE_WARNING);
  }
  return answer;
}

export async function localAiProcessText(request: LocalAiRequest): Promise<string> {
  return (await localAiProcess(request)).text;
}

// ---- prompt debug log

/** The developer switch: "1" under its browser-storage key, read anew for every request. */
export function isPromptDebugEnabled(): boolean {
  try {
    return window.localStorage.getItem(PROMPT_DEBUG_KEY) === '1';
  } catch {
    return false;
  }
}

/** FNV-1a over the text's UTF-16 code units: "fnv1a32:" and 8 lower-case hex digits. */
export function fnv1a32Hash(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193) >>> 0;
  return `fnv1a32:${h.toString(16).padStart(8, '0')}`;
}

/** The request's header names with the key masked, as the core sends them for this provider. */
export function maskedLlmHeaders(providerId: string): Record<string, string> {
  return providerId === 'mimo'
    ? { 'Content-Type': 'application/json', 'api-key': '***' }
    : { 'Content-Type': 'application/json', Authorization: 'Bearer ***' };
}

/** The log's entries; a file that is not a JSON array reads as empty. A failed read throws. */
async function readLogEntries(): Promise<unknown[]> {
  if (!isInShell()) return [];
  const text = await invoke('read_prompt_debug_log');
  const parsed = parseJson(text);
  return parsed.ok && Array.isArray(parsed.value) ? parsed.value : [];
}

export async function readPromptDebugLog(): Promise<unknown[]> {
  try {
    return await readLogEntries();
  } catch {
    return [];
  }
}

/** Replaces the log with the first 200 entries, two-space indented, non-ASCII as it is. */
export async function writePromptDebugLog(entries: readonly unknown[]): Promise<void> {
  if (!isInShell()) return;
  const content = JSON.stringify(entries.slice(0, PROMPT_DEBUG_LOG_LIMIT), null, 2);
  await invoke('write_prompt_debug_log', { content });
}

// Appends run one after another: two requests that read the log at the same time would each
// write back the list with only their own entry added, and one entry would be lost.
let appendQueue: Promise<void> = Promise.resolve();

/** Puts the entry in front of the log. Never fails: a failure is only logged. */
export function appendPromptDebugEntry(entry: PromptDebugEntry): Promise<void> {
  const run = appendQueue.then(async () => {
    try {
      // A log that could not be read is left alone rather than replaced by one entry.
      const entries = await readLogEntries();
      await writePromptDebugLog([entry, ...entries]);
    } catch (err) {
      logger.debug(`[AI] 提示词调试日志写入失败: ${err instanceof Error ? err.message : String(err)}`);
    }
  });
  appendQueue = run;
  return run;
}

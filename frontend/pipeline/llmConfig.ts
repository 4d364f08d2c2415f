// The user's own language-model providers: their settings (base URL, API key, model) and which
// one is active, kept in the shell's store file "secure.dat" under "llm_configs" and
// "llm_active". The shell seals every "apiKey" there, so no key lies in the file in clear text.
//
// An in-memory cache answers every read at once; a change updates the cache at once and reaches the
// file in the background, in the order of the changes. Background writes wait for the load: a map
// that was never read from the file must not replace the one in it.

import { loadStore, type KeyValueStore } from '../bridge';
import { isPlainObject } from '../shell/storage';
import { findProvider, getRecommendedModel, type LlmProvider } from './llmCatalogue';
import { isMigrationMarker, MIGRATION_MARKER } from './migrationMarker';
import { SECURE_STORE_FILE } from './serverConfig';

export * from './llmCatalogue';

/** The user's settings of one provider, one value of the `llm_configs` map. */
export interface ProviderConfig {
  apiKey: string;
  baseUrl: string;
  modelId: string;
  /** Carried over from earlier settings; no request uses it. */
  appId?: string;
  /** Milliseconds since the epoch of the last write of this record. */
  updatedAt: number;
}

/** What the settings tab hands in to save or reset a provider. */
export interface ProviderSettings {
  apiKey: string;
  baseUrl: string;
  modelId: string;
  appId?: string;
}

export interface ActiveProvider {
  providerId: string;
  /** The region under which the provider was chosen: "china", "global" or "aggregator". */
  regionId: string;
}

export interface EffectiveProviderConfig {
  providerId: string;
  providerName: string;
  apiKey: string;
  baseUrl: string;
  modelId: string;
  appId?: string;
  isDefaultUrl: boolean;
  isRecommendedModel: boolean;
}

export type OperationResult = { success: true } | { success: false; error: string };
export type ResetAllResult = OperationResult & { data: { resetCount: number } };

export const LLM_CONFIGS_KEY = 'llm_configs';
export const LLM_ACTIVE_KEY = 'llm_active';
export const LEGACY_LLM_CONFIGS_KEY = 'sorvanel_llm_configs';
export const LEGACY_LLM_ACTIVE_KEY = 'sorvanel_llm_active';

type ConfigMap = Record<string, ProviderConfig>;

let store: KeyValueStore | null = null;
let configs: ConfigMap = {};
let active: ActiveProvider | null = null;
let loaded = false;
let loading: Promise<void> | null = null;
// Whether the map in the file has been read (or found absent), so that writing ours whole loses
// nothing. False until a load succeeds; a write after a failed load reads the file first.
let storedMapRead = false;
// The active provider was chosen before the load finished: the choice wins over the stored one.
let activeChosenEarly = false;
let writes: Promise<void> = Promise.resolve();

function openStore(): KeyValueStore {
  store ??= loadStore(SECURE_STORE_FILE);
  return store;
}

function readLegacy(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch (err) {
    console.warn(`[LLMConfig] 读取 ${key} 失败:`, err);
    return null;
  }
}

/**
 * Moves one legacy browser-storage value into the store. Answers the value and whether it was
 * moved; a failure is logged with `failure` and answers no value.
 */
async function migrateLegacy<T>(
  s: KeyValueStore,
  legacyKey: string,
  storeKey: string,
  accept: (v: unknown) => v is T,
  done: string,
  failure: string,
): Promise<{ value: T | null; moved: boolean }> {
  const text = readLegacy(legacyKey);
  if (text === null) return { value: null, moved: false };
  try {
    const parsed: unknown = JSON.parse(text);
    // A migrated key read back (the store lost its value since) holds nothing to move.
    if (isMigrationMarker(parsed)) return { value: null, moved: false };
    if (!accept(parsed)) throw new Error(`${legacyKey} 的内容格式不正确`);
    await s.set(storeKey, parsed);
    console.log(done);
    return { value: parsed, moved: true };
  } catch (err) {
    console.warn(failure, err);
    return { value: null, moved: false };
  }
}

function isConfigMap(v: unknown): v is ConfigMap {
  return isPlainObject(v);
}

function isActiveProvider(v: unknown): v is ActiveProvider {
  return isPlainObject(v) && typeof v.providerId === 'string' && typeof v.regionId === 'string';
}

async function runLoad(): Promise<void> {
  let storedConfigs: ConfigMap = {};
  let storedActive: ActiveProvider | null = null;
  try {
    const s = openStore();
    const migrated: string[] = [];

    const configsValue = await s.get<unknown>(LLM_CONFIGS_KEY);
    if (configsValue !== null) {
      if (!isConfigMap(configsValue)) throw new Error(`${LLM_CONFIGS_KEY} 的内容格式不正确`);
      storedConfigs = configsValue;
      console.log('[LLMConfig] 从安全存储加载配置');
    } else {
      const m = await migrateLegacy(
        s,
        LEGACY_LLM_CONFIGS_KEY,
        LLM_CONFIGS_KEY,
        isConfigMap,
        '[LLMConfig] 从 localStorage 迁移服务商配置',
        '[LLMConfig] 迁移服务商配置失败:',
      );
      storedConfigs = m.value ?? {};
      if (m.moved) migrated.push(LEGACY_LLM_CONFIGS_KEY);
    }

    const activeValue = await s.get<unknown>(LLM_ACTIVE_KEY);
    if (activeValue !== null) {
      storedActive = isActiveProvider(activeValue) ? activeValue : null;
    } else {
      const m = await migrateLegacy(
        s,
        LEGACY_LLM_ACTIVE_KEY,
        LLM_ACTIVE_KEY,
        isActiveProvider,
        '[LLMConfig] 从 localStorage 迁移激活配置',
        '[LLMConfig] 迁移激活配置失败:',
      );
      storedActive = m.value;
      if (m.moved) migrated.push(LEGACY_LLM_ACTIVE_KEY);
    }

    await s.save();
    // Only once the file holds the values may the browser copies go.
    for (const key of migrated) window.localStorage.setItem(key, MIGRATION_MARKER);
    storedMapRead = true;
  } catch (err) {
    console.warn('[LLMConfig] 初始化失败:', err);
    storedConfigs = {};
    storedActive = null;
  }
  // Changes made while the file was being read stand on top of what it held.
  configs = { ...storedConfigs, ...configs };
  if (!activeChosenEarly) active = storedActive ? { ...storedActive } : null;
  loaded = true;
}

/** Fills the cache from the store file, moving the legacy browser-storage values once. Never rejects. */
export function loadLlmConfigs(): Promise<void> {
  loading ??= runLoad();
  return loading;
}

/** Queues one background write after the load and the writes before it; a failure is only logged. */
function queueWrite(write: (s: KeyValueStore) => Promise<void>, failure: string): void {
  writes = writes
    .then(async () => {
      await loadLlmConfigs();
      await write(openStore());
    })
    .catch((err: unknown) => console.error(failure, err));
}

function persistConfigs(): void {
  queueWrite(async (s) => {
    if (!storedMapRead) {
      // The load failed: read the file's map now and keep its entries under ours. If it still
      // cannot be read, nothing is written.
      const stored = await s.get<unknown>(LLM_CONFIGS_KEY);
      if (stored !== null && !isConfigMap(stored)) throw new Error(`${LLM_CONFIGS_KEY} 的内容格式不正确`);
      configs = { ...(stored ?? {}), ...configs };
      storedMapRead = true;
    }
    await s.set(LLM_CONFIGS_KEY, configs);
    await s.save();
  }, '[LLMConfig] 保存到安全存储失败:');
}

/** Resolves when every background write started so far has finished (or failed). */
export function whenLlmConfigsWritten(): Promise<void> {
  return writes;
}

/** Forgets the cache and the store handle, as a new page would. */
export function resetLlmConfigCache(): void {
  store = null;
  configs = {};
  active = null;
  loaded = false;
  loading = null;
  storedMapRead = false;
  activeChosenEarly = false;
  writes = Promise.resolve();
}

export function getProviderConfigs(): ConfigMap {
  if (!loaded) console.warn('[LLMConfig] 缓存未初始化');
  return { ...configs };
}

export function getProviderConfig(id: string): ProviderConfig | null {
  return Object.prototype.hasOwnProperty.call(configs, id) ? configs[id] : null;
}

/** Stores one provider's record whole, stamped with the time. The key is kept without surrounding blanks. */
export function setProviderConfig(id: string, record: ProviderSettings): void {
  const next = getProviderConfigs();
  const entry: ProviderConfig = {
    // A pasted key often carries a line feed, which would fail every request.
    apiKey: (record.apiKey ?? '').trim(),
    baseUrl: record.baseUrl,
    modelId: record.modelId,
    ...(record.appId !== undefined ? { appId: record.appId } : {}),
    updatedAt: Date.now(),
  };
  next[id] = entry;
  configs = next;
  persistConfigs();
}

export function hasProviderApiKey(id: string): boolean {
  const saved = getProviderConfig(id);
  return !!saved && saved.apiKey !== '';
}

export function getActiveProvider(): ActiveProvider | null {
  return active ? { ...active } : null;
}

export function setActiveProvider(value: ActiveProvider): void {
  active = { ...value };
  if (!loaded) activeChosenEarly = true;
  queueWrite(async (s) => {
    await s.set(LLM_ACTIVE_KEY, active);
    await s.save();
  }, '[LLMConfig] 保存激活配置失败:');
}

function failureText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export function activateProvider(providerId: string, regionId: string): OperationResult {
  try {
    setActiveProvider({ providerId, regionId });
    return { success: true };
  } catch (err) {
    return { success: false, error: failureText(err) };
  }
}

export function saveProviderSettings(providerId: string, settings: ProviderSettings): OperationResult {
  try {
    setProviderConfig(providerId, settings);
    return { success: true };
  } catch (err) {
    return { success: false, error: failureText(err) };
  }
}

function recommendedModelId(provider: LlmProvider): string {
  return getRecommendedModel(provider)?.id ?? '';
}

/** The catalogue's base URL and recommended model, with the saved key. A saved app id is dropped. */
function resetRecord(provider: LlmProvider, savedKey: string | undefined): ProviderSettings {
  return { apiKey: savedKey ?? '', baseUrl: provider.baseUrl, modelId: recommendedModelId(provider) };
}

export function resetProviderConfig(providerId: string): OperationResult {
  try {
    const provider = findProvider(providerId);
    if (!provider) return { success: false, error: '服务商不存在' };
    setProviderConfig(providerId, resetRecord(provider, getProviderConfig(providerId)?.apiKey));
    return { success: true };
  } catch (err) {
    return { success: false, error: failureText(err) };
  }
}

/** Resets every saved provider of the catalogue; entries under unknown ids stay as they are. */
export function resetAllProviderConfigs(): ResetAllResult {
  let resetCount = 0;
  const failures: string[] = [];
  for (const [id, saved] of Object.entries(getProviderConfigs())) {
    const provider = findProvider(id);
    if (!provider) continue;
    try {
      setProviderConfig(id, resetRecord(provider, saved?.apiKey));
      resetCount++;
    } catch (err) {
      failures.push(`${provider.name}: ${failureText(err)}`);
    }
  }
  if (failures.length === 0) return { success: true, data: { resetCount } };
  return { success: false, error: `部分重置失败: ${failures.join(', ')}`, data: { resetCount } };
}

/** A catalogue provider's settings as requests use them: the saved ones, else the catalogue's. */
export function getEffectiveProviderConfig(providerId: string): EffectiveProviderConfig | null {
  const provider = findProvider(providerId);
  if (!provider) return null;
  const recommended = recommendedModelId(provider);
  const saved = getProviderConfig(providerId);
  if (!saved) {
    return {
      providerId,
      providerName: provider.name,
      apiKey: '',
      baseUrl: provider.baseUrl,
      modelId: recommended,
      appId: '',
      isDefaultUrl: true,
      isRecommendedModel: true,
    };
  }
  return {
    providerId,
    providerName: provider.name,
    apiKey: saved.apiKey,
    baseUrl: saved.baseUrl,
    modelId: saved.modelId,
    ...(saved.appId !== undefined ? { appId: saved.appId } : {}),
    isDefaultUrl: saved.baseUrl === provider.baseUrl,
    isRecommendedModel: saved.modelId === recommended,
  };
}

export function getProviderDefaults(providerId: string): { baseUrl: string; modelId: string } | null {
  const provider = findProvider(providerId);
  if (!provider) return null;
  return { baseUrl: provider.baseUrl, modelId: recommendedModelId(provider) };
}

const CHAT_PATH = '/chat/completions';

/** The request URL of a chat completion under a base URL. */
export function buildChatCompletionsUrl(base?: string | null): string {
  const trimmed = (base ?? '').trim().replace(/\/+$/, '');
  if (trimmed === '') return CHAT_PATH;
  return trimmed.endsWith(CHAT_PATH) ? trimmed : trimmed + CHAT_PATH;
}

/** The headers of a chat-completion request; "mimo" takes its key bare in "api-key". */
export function buildLlmHeaders(providerId: string, apiKey?: string | null): Record<string, string> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  const key = (apiKey ?? '').trim();
  if (key === '') return headers;
  if (providerId === 'mimo') headers['api-key'] = key;
  else headers.Authorization = `Bearer ${key}`;
  return headers;
}

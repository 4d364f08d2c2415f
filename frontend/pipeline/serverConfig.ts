// The server settings record: the chosen node and the API key, kept in the shell's store file
// secure.dat (the key sealed there) and cached in memory for the page's lifetime.
import { loadStore, type KeyValueStore } from '../bridge';
import { mergeOverDefaults, readLocal } from '../shell/storage';
import { isMigrationMarker, MIGRATION_MARKER } from './migrationMarker';
import { getRegionEndpoint, HOME_NODE_ID } from './regionService';
import { getDefaultControlPlaneUrl } from './serverAddress';

export const SECURE_STORE_FILE = 'secure.dat';
export const SERVER_CONFIG_KEY = 'server_config';
export const LEGACY_SERVER_CONFIG_KEY = 'sorvanel_server_config';

export interface ServerConfig {
  regionId: string;
  /** Sent as a Bearer credential; empty means none. */
  apiKey: string;
  /** Stored with the record; nothing acts on it. */
  autoSelectRegion: boolean;
  /** The server address of older records; only logged. */
  baseUrl?: string;
  [key: string]: unknown;
}

export const DEFAULT_SERVER_CONFIG: Readonly<ServerConfig> = Object.freeze({
  regionId: HOME_NODE_ID,
  apiKey: '',
  autoSelectRegion: false,
});

const TAG = '[ServerConfig]';

let cached: ServerConfig | null = null;
let store: KeyValueStore | null = null;
let writes: Promise<void> = Promise.resolve();

function secureStore(): KeyValueStore {
  return (store ??= loadStore(SECURE_STORE_FILE));
}

function defaults(): ServerConfig {
  return { ...DEFAULT_SERVER_CONFIG };
}

/** A stored record over the defaults: a field of the wrong type falls back, unknown fields stay. */
function fromStored(value: unknown): ServerConfig {
  return mergeOverDefaults(defaults(), value, {}, (key, v) =>
    console.warn(`${TAG} 配置项${key ? ` ${key}` : ''}类型无效，已使用默认值:`, v),
  );
}

/** Fills the cache from the store file, moving an older record out of browser storage once. */
export async function loadServerConfig(): Promise<void> {
  try {
    const s = secureStore();
    const value = await s.get(SERVER_CONFIG_KEY);
    if (value !== null) {
      cached = fromStored(value);
      console.info(`${TAG} 从安全存储加载配置`);
      return;
    }
    const legacy = readLocal(LEGACY_SERVER_CONFIG_KEY);
    if (legacy === null || legacy === '') {
      cached = defaults();
      console.info(`${TAG} 使用默认配置`);
      return;
    }
    try {
      const parsed: unknown = JSON.parse(legacy);
      if (isMigrationMarker(parsed)) {
        // Moved before: the marker holds no node and no key.
        cached = defaults();
        console.info(`${TAG} 使用默认配置`);
        return;
      }
      const record = fromStored(parsed);
      const stated = parsed as Partial<ServerConfig>;
      if (!stated.regionId && typeof stated.baseUrl === 'string') record.regionId = HOME_NODE_ID;
      cached = record;
      await s.set(SERVER_CONFIG_KEY, record);
      await s.save();
      window.localStorage.setItem(LEGACY_SERVER_CONFIG_KEY, MIGRATION_MARKER);
      console.info(`${TAG} 从 localStorage 迁移到安全存储`);
    } catch (err) {
      console.warn(`${TAG} 迁移失败:`, err);
      cached = defaults();
    }
  } catch (err) {
    console.warn(`${TAG} 初始化失败，使用默认配置:`, err);
    cached = defaults();
  }
}

/** A copy of the cached record, or of the defaults before loading has finished. */
export function getServerConfig(): ServerConfig {
  if (cached) return { ...cached };
  console.debug(`${TAG} 缓存未初始化，返回默认配置`);
  return defaults();
}

/** Replaces the cached record at once and writes the store file in the background, in call order. */
export function saveServerConfig(config: ServerConfig): void {
  const record = { ...config };
  cached = { ...record };
  writes = writes
    .then(async () => {
      const s = secureStore();
      await s.set(SERVER_CONFIG_KEY, record);
      await s.save();
    })
    .catch((err: unknown) => console.warn(`${TAG} 保存到安全存储失败:`, err));
}

/** The base URL of the server API for a configuration (the cached one by default). */
export function getServerBaseUrl(config: ServerConfig = getServerConfig()): string {
  if (typeof config.regionId === 'string' && config.regionId !== '') return getRegionEndpoint(config.regionId);
  return getDefaultControlPlaneUrl();
}

/** Resolves once every background write started so far has ended. */
export function serverConfigWritesSettled(): Promise<void> {
  return writes;
}

/** Forgets the cache and the store handle (tests start each case from a fresh page). */
export function resetServerConfigCache(): void {
  cached = null;
  store = null;
  writes = Promise.resolve();
}

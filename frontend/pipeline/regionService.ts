// The speech server's control plane: its address (built in, or a stored override), the node list
// with its cache in browser storage, the latency probe, the choice of the best node and the
// endpoint of a node id.
import { isPlainObject, readLocal } from '../shell/storage';
import {
  ADDRESS_RULE_TEXT,
  getDefaultControlPlaneUrl,
  isAllowedServerAddress,
  trimAddress,
  warnRefusedAddress,
} from './serverAddress';
import { timedRequest } from './timedRequest';

export const CONTROL_PLANE_URL_KEY = 'sorvanel_control_plane_url';
export const REGIONS_CACHE_KEY = 'sorvanel_regions_cache';

export const REGIONS_TIMEOUT_MS = 10_000;
export const PING_TIMEOUT_MS = 5_000;
export const DEFAULT_CACHE_TTL_SECONDS = 3600;
/** The node id the server used to call "home-direct". */
export const HOME_NODE_ID = 'cn-anhui';
const HOME_ALIAS = 'home-direct';
const DEFAULT_FEATURES = ['asr', 'ai_optimize', 'translate'];
/** What `selectBestRegion` answers for an empty list. */
export const FALLBACK_REGION_ID = 'cn-default';

const TAG = '[regionService]';

export interface Region {
  id: string;
  name?: string;
  nameEn?: string;
  pingUrl: string;
  /** "online" makes a node pingable and selectable. */
  status: string;
  features: string[];
  latencyHintMs?: number;
  endpoint: string;
}

export interface RegionsCache {
  regions: Region[];
  defaultRegion: string;
  cachedAt: number;
  ttlSeconds: number;
}

export interface RegionList {
  regions: Region[];
  defaultRegion: string;
}

function aliased(id: string): string {
  return id === HOME_ALIAS ? HOME_NODE_ID : id;
}

/** The first of the keys holding a non-empty text. */
function firstText(entry: Record<string, unknown>, ...keys: string[]): string | undefined {
  for (const k of keys) {
    const v = entry[k];
    if (typeof v === 'string' && v !== '') return v;
  }
  return undefined;
}

function firstNumber(entry: Record<string, unknown>, ...keys: string[]): number | undefined {
  for (const k of keys) {
    const v = entry[k];
    if (typeof v === 'number' && Number.isFinite(v)) return v;
  }
  return undefined;
}

/**
 * One node entry of the control plane as a `Region`. A node whose endpoint or probe address
 * breaks the address rule counts as offline, so it is neither probed nor chosen.
 */
export function normaliseRegion(entry: Record<string, unknown>, base: string): Region {
  const features = entry.features;
  const region: Region = {
    id: aliased(firstText(entry, 'id') ?? ''),
    name: firstText(entry, 'name'),
    nameEn: firstText(entry, 'name_en', 'nameEn'),
    pingUrl: firstText(entry, 'ping_url', 'pingUrl') ?? `${base}/ping`,
    status: firstText(entry, 'status') ?? 'online',
    features:
      Array.isArray(features) && features.every((f) => typeof f === 'string') ? [...features] : [...DEFAULT_FEATURES],
    latencyHintMs: firstNumber(entry, 'latency_hint_ms', 'latencyHintMs'),
    endpoint: firstText(entry, 'endpoint') ?? base,
  };
  for (const [what, address] of [
    ['端点', region.endpoint],
    ['测速地址', region.pingUrl],
  ] as const) {
    if (!isAllowedServerAddress(address)) {
      warnRefusedAddress(TAG, `节点 ${region.id} 的${what}`, address);
      region.status = 'offline';
    }
  }
  // Absent values stay out of the stored JSON.
  for (const k of ['name', 'nameEn', 'latencyHintMs'] as const) if (region[k] === undefined) delete region[k];
  return region;
}

/** The stored override when it is a usable address, else the built-in address. */
export function getControlPlaneUrl(): string {
  let stored: string | null;
  try {
    stored = window.localStorage.getItem(CONTROL_PLANE_URL_KEY);
  } catch (err) {
    console.warn(`${TAG} 读取控制面地址失败:`, err);
    return getDefaultControlPlaneUrl();
  }
  if (stored !== null && stored.trim() !== '') {
    if (isAllowedServerAddress(stored)) return stored;
    warnRefusedAddress(TAG, '保存的控制面地址', stored);
  }
  return getDefaultControlPlaneUrl();
}

export function setControlPlaneUrl(address: string): void {
  const trimmed = address.trim();
  try {
    window.localStorage.setItem(CONTROL_PLANE_URL_KEY, trimmed);
    console.info(`${TAG} 控制面地址已保存:`, trimmed);
  } catch (err) {
    console.warn(`${TAG} 保存控制面地址失败:`, err);
  }
}

/** Fetches the node list of the control plane at `address` and caches it. */
export async function fetchRegions(address: string): Promise<RegionList> {
  const base = trimAddress(address);
  if (!isAllowedServerAddress(base)) throw new Error(ADDRESS_RULE_TEXT);
  console.info(`${TAG} 从 ${base} 获取节点列表...`);
  const body = await timedRequest(
    `${base}/api/v1/regions`,
    { method: 'GET', headers: { 'Content-Type': 'application/json' } },
    REGIONS_TIMEOUT_MS,
    async (res) => {
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      return (await res.json()) as unknown;
    },
  );
  const list = isPlainObject(body) ? body.regions : body;
  if (!Array.isArray(list)) throw new Error('服务器返回格式错误');
  const regions = list.filter(isPlainObject).map((entry) => normaliseRegion(entry, base));

  const answer = isPlainObject(body) ? body : {};
  const stated = firstText(answer, 'default_region', 'defaultRegion');
  const defaultRegion = stated ? aliased(stated) : (regions[0]?.id ?? '');
  const ttl = answer.cache_ttl_seconds;
  const cache: RegionsCache = {
    regions,
    defaultRegion,
    cachedAt: Date.now(),
    ttlSeconds: typeof ttl === 'number' && Number.isFinite(ttl) && ttl > 0 ? ttl : DEFAULT_CACHE_TTL_SECONDS,
  };
  try {
    window.localStorage.setItem(REGIONS_CACHE_KEY, JSON.stringify(cache));
  } catch (err) {
    console.warn(`${TAG} 保存缓存失败:`, err);
  }
  console.info(`${TAG} 获取到 ${regions.length} 个节点`);
  return { regions, defaultRegion };
}

/** The node's latency in whole milliseconds, or -1 when its probe failed or took over 5 s. */
export async function pingRegion(region: Region): Promise<number> {
  if (!isAllowedServerAddress(region.pingUrl)) {
    warnRefusedAddress(TAG, `节点 ${region.id} 的测速地址`, region.pingUrl);
    return -1;
  }
  const started = performance.now();
  try {
    const ok = await timedRequest(region.pingUrl, { method: 'GET', mode: 'cors' }, PING_TIMEOUT_MS, async (res) => res.ok);
    if (!ok) return -1;
    const ms = Math.round(performance.now() - started);
    console.debug(`${TAG} ${region.name ?? region.id} 延迟: ${ms}ms`);
    return ms;
  } catch (err) {
    console.warn(`${TAG} ${region.name ?? region.id} 测速失败:`, err);
    return -1;
  }
}

/**
 * Probes every online node at once and picks the fastest; a latency of 0 or -1 never wins, and
 * among equal latencies the probe that finished first does.
 */
export async function selectBestRegion(regions: Region[]): Promise<string> {
  const finished: [string, number][] = [];
  const online = regions.filter((r) => r.status === 'online');
  await Promise.all(online.map((r) => pingRegion(r).then((ms) => void finished.push([r.id, ms]))));
  let best: string | null = null;
  let bestMs = Infinity;
  for (const [id, ms] of finished) {
    if (ms > 0 && ms < bestMs) {
      best = id;
      bestMs = ms;
    }
  }
  const chosen = best ?? online[0]?.id ?? regions[0]?.id ?? FALLBACK_REGION_ID;
  console.info(`${TAG} 选择最优节点: ${chosen} (${bestMs}ms)`);
  return chosen;
}

/** The cached node list; an unreadable or mistyped cache counts as none. */
function readRegionsCache(): Region[] {
  const text = readLocal(REGIONS_CACHE_KEY);
  if (text === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (err) {
    console.warn(`${TAG} 读取缓存失败:`, err);
    return [];
  }
  if (!isPlainObject(parsed) || !Array.isArray(parsed.regions)) {
    console.warn(`${TAG} 读取缓存失败:`, '缓存格式无效');
    return [];
  }
  return parsed.regions.filter(isPlainObject) as unknown as Region[];
}

/** The endpoint of a node from the cached list, else the control-plane address. */
export function getRegionEndpoint(id: string): string {
  const node = readRegionsCache().find((r) => r.id === id);
  const endpoint = node?.endpoint;
  if (typeof endpoint === 'string' && endpoint !== '') {
    if (isAllowedServerAddress(endpoint)) {
      console.debug(`${TAG} 节点 ${id} 的端点: ${endpoint}`);
      return endpoint;
    }
    warnRefusedAddress(TAG, `节点 ${id} 的端点`, endpoint);
  }
  const address = getControlPlaneUrl();
  console.debug(`${TAG} 节点 ${id} 使用控制面地址: ${address}`);
  return address;
}

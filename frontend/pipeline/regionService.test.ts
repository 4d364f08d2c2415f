import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CONTROL_PLANE_URL_KEY,
  fetchRegions,
  getControlPlaneUrl,
  getRegionEndpoint,
  normaliseRegion,
  pingRegion,
  REGIONS_CACHE_KEY,
  selectBestRegion,
  setControlPlaneUrl,
  type Region,
} from './regionService';
import { getServerBaseUrl } from './serverConfig';
import { getDefaultControlPlaneUrl, isAllowedServerAddress } from './serverAddress';
import { installFakeBridge } from '../test/fakeBridge';
import { BUILT_IN_URL, quietConsole, startServerForPage, until, type CloudServer } from '../test/cloudServer';

const BASE = 'https://cp.example.com';

function region(id: string, extra: Partial<Region> = {}): Region {
  return { id, pingUrl: `${BASE}/ping`, status: 'online', features: [], endpoint: `${BASE}/${id}`, ...extra };
}

function cacheRegions(regions: Partial<Region>[] | unknown): void {
  window.localStorage.setItem(REGIONS_CACHE_KEY, JSON.stringify({ regions, defaultRegion: '', cachedAt: 0, ttlSeconds: 1 }));
}

let warn: ReturnType<typeof quietConsole>;
beforeEach(() => {
  warn = quietConsole();
});

describe('the address rule', () => {
  it.each([
    ['https://speech.example.com', true],
    ['https://10.0.0.8:9443/base', true],
    ['http://127.0.0.1:8787', true],
    ['http://localhost:8787', true],
    ['http://[::1]:8787', true],
    ['http://speech.example.com', false],
    ['http://192.168.1.5:8787', false],
    ['http://127.0.0.2:8787', false],
    ['ftp://speech.example.com', false],
    ['javascript:alert(1)', false],
    ['speech.example.com', false],
    ['', false],
  ])('%s -> %s', (address, allowed) => {
    expect(isAllowedServerAddress(address)).toBe(allowed);
  });
});

describe('node entries', () => {
  it('reads snake_case first, fills the defaults and maps "home-direct"', () => {
    const r = normaliseRegion(
      { id: 'home-direct', name: '家', name_en: '', nameEn: 'Home', pingUrl: `${BASE}/p`, latency_hint_ms: 12, latencyHintMs: 99 },
      BASE,
    );
    expect(r).toEqual({
      id: 'cn-anhui', name: '家', nameEn: 'Home', pingUrl: `${BASE}/p`, status: 'online',
      features: ['asr', 'ai_optimize', 'translate'], latencyHintMs: 12, endpoint: BASE,
    });
    expect(JSON.stringify(normaliseRegion({ id: 'x' }, BASE))).toBe(
      `{"id":"x","pingUrl":"${BASE}/ping","status":"online","features":["asr","ai_optimize","translate"],"endpoint":"${BASE}"}`,
    );
  });

  it.each([
    ['an http endpoint', { endpoint: 'http://node.example.com' }],
    ['an http probe address', { ping_url: 'http://node.example.com/ping' }],
  ])('a node with %s counts as offline', (_name, fields) => {
    expect(normaliseRegion({ id: 'n', status: 'online', ...fields }, BASE).status).toBe('offline');
    expect(warn).toHaveBeenCalled();
  });
});

describe('node list from the control plane', () => {
  let server: CloudServer;
  beforeEach(async () => {
    ({ server } = await startServerForPage());
  });
  afterEach(async () => {
    vi.useRealTimers();
    await server.stop();
  });

  it('fetches, normalises and caches the list', async () => {
    const list = await fetchRegions(`  ${server.url}/ `);
    expect(list.defaultRegion).toBe('cn-anhui');
    expect(list.regions.map((r) => [r.id, r.status, r.endpoint])).toEqual([
      ['cn-anhui', 'online', server.nodeUrl('cn-anhui')],
      ['cn-beijing', 'online', server.nodeUrl('cn-beijing')],
      ['cn-shanghai', 'offline', server.nodeUrl('cn-shanghai')],
    ]);
    const cache = JSON.parse(window.localStorage.getItem(REGIONS_CACHE_KEY)!);
    expect(Object.keys(cache)).toEqual(['regions', 'defaultRegion', 'cachedAt', 'ttlSeconds']);
    expect(cache).toMatchObject({ regions: list.regions, defaultRegion: 'cn-anhui', ttlSeconds: 600 });
    expect(server.requestsTo('/api/v1/regions')[0]!.headers).toMatchObject({ 'content-type': 'application/json' });
    expect(server.requestsTo('/api/v1/regions')[0]!.headers.authorization).toBeUndefined();
  });

  it.each([
    ['a bare list takes its first node as the default', [{ id: 'b' }, { id: 'c' }], 'b', 3600],
    ['"home-direct" as default', { regions: [{ id: 'x' }], default_region: 'home-direct' }, 'cn-anhui', 3600],
    ['camelCase default and a zero TTL', { regions: [{ id: 'x' }], defaultRegion: 'x', cache_ttl_seconds: 0 }, 'x', 3600],
    ['an empty list', { regions: [], cache_ttl_seconds: 60 }, '', 60],
  ])('%s', async (_name, answer, defaultRegion, ttl) => {
    server.faults.regionsAnswer = answer;
    await expect(fetchRegions(server.url)).resolves.toMatchObject({ defaultRegion });
    expect(JSON.parse(window.localStorage.getItem(REGIONS_CACHE_KEY)!).ttlSeconds).toBe(ttl);
  });

  it('defaults probe and endpoint of a node to the control-plane address', async () => {
    server.faults.regionsAnswer = { regions: [{ id: 'plain' }] };
    const { regions } = await fetchRegions(server.url);
    expect(regions[0]).toMatchObject({ pingUrl: `${server.url}/ping`, endpoint: server.url });
  });

  it.each([
    ['a status other than 2xx', { status: { '/api/v1/regions': 503 } }, 'HTTP 503'],
    ['an object without a list', { regionsAnswer: { regions: 'none' } }, '服务器返回格式错误'],
    ['an HTML page', { html502: true }, 'HTTP 502'],
  ])('rejects %s', async (_name, faults, message) => {
    server.faults = faults;
    await expect(fetchRegions(server.url)).rejects.toThrow(message);
    expect(window.localStorage.getItem(REGIONS_CACHE_KEY)).toBeNull();
  });

  it('refuses a control plane outside the address rule without sending anything', async () => {
    await expect(fetchRegions('http://cp.example.com')).rejects.toThrow('https://');
  });

  it('gives up after 10 s', async () => {
    server.faults.hang = ['/api/v1/regions'];
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const result = fetchRegions(server.url).catch((e: unknown) => e);
    await server.waitForRequest((r) => r.path === '/api/v1/regions' && r.method === 'GET');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await result).toMatchObject({ name: 'TimeoutError' });
  });

  it('probes a node: latency, -1 for a 404, a hung probe or a refused address', async () => {
    const nodes: Region[] = [
      region('fast', { pingUrl: `${server.nodeUrl('cn-anhui')}/ping` }),
      region('404', { pingUrl: `${server.url}/missing` }),
      region('http', { pingUrl: 'http://node.example.com/ping' }),
    ];
    expect(await pingRegion(nodes[0]!)).toBeGreaterThanOrEqual(0);
    expect(await pingRegion(nodes[1]!)).toBe(-1);
    expect(await pingRegion(nodes[2]!)).toBe(-1);
    expect(server.requests.filter((r) => r.path === '/ping').map((r) => r.headers.authorization)).toEqual([undefined]);

    server.faults.hang = ['/ping'];
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const hung = pingRegion(nodes[0]!);
    await server.waitForRequest((r) => r.path === '/ping' && r.node === 'cn-anhui' && r.status === undefined);
    await vi.advanceTimersByTimeAsync(5000);
    expect(await hung).toBe(-1);
  });

  it('chooses the fastest online node by its probes against the fake', async () => {
    await server.stop();
    ({ server } = await startServerForPage({
      regions: [
        { id: 'slow', pingDelayMs: 400 },
        { id: 'quick', pingDelayMs: 30 },
        { id: 'broken', pingStatus: 404 },
        { id: 'off', status: 'offline' },
      ],
    }));
    const { regions } = await fetchRegions(server.url);
    expect(await selectBestRegion(regions)).toBe('quick');
    expect(server.requests.filter((r) => r.path === '/ping').map((r) => r.node).sort()).toEqual(['broken', 'quick', 'slow']);
  });
});

describe('choice of the best node', () => {
  // Probes answered by a scripted fetch at scripted clock readings: each node's probe takes the
  // given milliseconds (null: it fails), and they finish in the order listed, one after another.
  async function probeWith<T>(latencies: Record<string, number | null>, run: () => Promise<T>): Promise<T> {
    let clock = 1000;
    const gates = new Map<string, () => void>();
    vi.spyOn(performance, 'now').mockImplementation(() => clock);
    vi.spyOn(globalThis, 'fetch').mockImplementation(async (input) => {
      const id = String(input).split('/').at(-2)!;
      const started = clock;
      await new Promise<void>((open) => gates.set(id, open));
      const ms = latencies[id];
      if (ms === null || ms === undefined) throw new TypeError('Load failed');
      clock = started + ms;
      return new Response('ok');
    });
    const result = run();
    const ids = Object.keys(latencies);
    await until(() => ids.every((id) => gates.has(id)), 'every probe started');
    for (const id of ids) {
      gates.get(id)!();
      // Let this probe settle completely before the next one answers.
      await new Promise((r) => setTimeout(r, 0));
    }
    return result;
  }
  const node = (id: string, status = 'online') => region(id, { pingUrl: `${BASE}/${id}/ping`, status });

  it.each<[string, Region[], Record<string, number | null>, string]>([
    ['the lowest latency wins', [node('a'), node('b'), node('c')], { a: 80, b: 20, c: 50 }, 'b'],
    ['among equal latencies the probe that finished first', [node('a'), node('b')], { b: 30, a: 30 }, 'b'],
    ['a probe within half a millisecond yields 0 and cannot win', [node('a'), node('b')], { a: 0.4, b: 90 }, 'b'],
    ['all online nodes failing: the first online node', [node('off', 'offline'), node('a'), node('b')], { a: null, b: null }, 'a'],
    ['no node online: the first node', [node('x', 'offline'), node('y', 'maintenance')], {}, 'x'],
    ['an empty list', [], {}, 'cn-default'],
  ])('%s', async (_name, regions, latencies, chosen) => {
    expect(await probeWith(latencies, () => selectBestRegion(regions))).toBe(chosen);
  });

  it('a probe within half a millisecond measures 0', async () => {
    expect(await probeWith({ a: 0.4 }, () => pingRegion(node('a')))).toBe(0);
  });
});

describe('addresses', () => {
  const shell = (environment: string | null, builtIn: string | null = BUILT_IN_URL) =>
    installFakeBridge({}, { config: { defaultControlPlaneUrl: builtIn, environmentControlPlaneUrl: environment } });

  it.each<[string, () => void, string]>([
    ['the page alone uses its own build address', () => {}, 'https://speech.example.com'],
    ['the program build address', () => shell(null, 'https://asr.example.org/'), 'https://asr.example.org'],
    ['SORVANEL_CONTROL_PLANE_URL takes its place', () => shell('http://127.0.0.1:9000'), 'http://127.0.0.1:9000'],
    ['an environment address breaking the rule is skipped', () => shell('http://evil.example.com'), BUILT_IN_URL],
    ['with no usable address the server is not configured', () => shell(null, 'http://plain.example.com'), ''],
  ])('default: %s', (_name, setup, expected) => {
    setup();
    expect(getDefaultControlPlaneUrl()).toBe(expected);
  });

  it.each<[string, string | null, string]>([
    ['no override', null, BUILT_IN_URL],
    ['an override', 'https://other.example.com', 'https://other.example.com'],
    ['an empty override', '  ', BUILT_IN_URL],
    ['an override breaking the rule', 'http://other.example.com', BUILT_IN_URL],
    ['an override that is not an address', '{"url":1}', BUILT_IN_URL],
  ])('control plane with %s', (_name, stored, expected) => {
    shell(null);
    if (stored !== null) window.localStorage.setItem(CONTROL_PLANE_URL_KEY, stored);
    expect(getControlPlaneUrl()).toBe(expected);
  });

  it('stores the override trimmed', () => {
    setControlPlaneUrl('  https://x.example.com  ');
    expect(window.localStorage.getItem(CONTROL_PLANE_URL_KEY)).toBe('https://x.example.com');
  });

  const OVERRIDE = 'https://override.example.com';
  it.each<[string, string, unknown, string]>([
    ['an empty node id: the built-in address even with an override', '', [{ id: 'a', endpoint: 'https://a.example.com' }], BUILT_IN_URL],
    ['a node the cache knows: its endpoint', 'a', [{ id: 'a', endpoint: 'https://a.example.com' }], 'https://a.example.com'],
    ['a node the cache does not know: the control plane', 'z', [{ id: 'a', endpoint: 'https://a.example.com' }], OVERRIDE],
    ['a cached node without endpoint: the control plane', 'a', [{ id: 'a' }], OVERRIDE],
    ['a cached endpoint breaking the rule is not used', 'a', [{ id: 'a', endpoint: 'http://a.example.com' }], OVERRIDE],
    ['a cache of the wrong shape counts as none', 'a', { a: 'https://a.example.com' }, OVERRIDE],
    ['a cached endpoint of the wrong type is not used', 'a', [{ id: 'a', endpoint: 7 }], OVERRIDE],
  ])('base URL: %s', (_name, regionId, cached, expected) => {
    shell(null);
    window.localStorage.setItem(CONTROL_PLANE_URL_KEY, OVERRIDE);
    cacheRegions(cached);
    expect(getServerBaseUrl({ regionId, apiKey: '', autoSelectRegion: false })).toBe(expected);
  });

  it('a cache that is not JSON counts as none', () => {
    window.localStorage.setItem(REGIONS_CACHE_KEY, '{not json');
    expect(getRegionEndpoint('a')).toBe('https://speech.example.com');
    expect(warn).toHaveBeenCalledWith('[regionService] 读取缓存失败:', expect.anything());
  });
});

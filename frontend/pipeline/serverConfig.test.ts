import { beforeEach, describe, expect, it } from 'vitest';
import {
  getServerConfig,
  LEGACY_SERVER_CONFIG_KEY,
  loadServerConfig,
  resetServerConfigCache,
  saveServerConfig,
  serverConfigWritesSettled,
  type ServerConfig,
} from './serverConfig';
import { MIGRATION_MARKER } from './migrationMarker';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { quietConsole } from '../test/cloudServer';

const DEFAULTS = { regionId: 'cn-anhui', apiKey: '', autoSelectRegion: false };

/** A store file in memory behind the fake shell; `failing` makes its operations reject. */
function storeBridge(initial: Record<string, unknown> = {}, failing: string[] = []) {
  const file = new Map(Object.entries(initial));
  const op = (name: string, fn: (a: Record<string, unknown>) => unknown) => (a: Record<string, unknown>) => {
    if (failing.includes(name)) throw '存储失败: disk full';
    return fn(a);
  };
  const bridge = installFakeBridge({
    'plugin:store|get': op('get', (a) => file.get(a.key as string) ?? null),
    'plugin:store|set': op('set', (a) => void file.set(a.key as string, a.value)),
    'plugin:store|save': op('save', () => null),
  });
  return { bridge, file };
}
const storeCalls = (bridge: FakeBridge) => bridge.calls.map((c) => `${c.cmd.split('|')[1]} ${String(c.args.key ?? '')}`.trim());

let warn: ReturnType<typeof quietConsole>;
beforeEach(() => {
  warn = quietConsole();
  resetServerConfigCache();
});

describe('loading', () => {
  it('answers the defaults until loading has finished', () => {
    expect(getServerConfig()).toEqual(DEFAULTS);
  });

  it('takes the stored record and never looks at the legacy key then', async () => {
    const stored = { regionId: 'cn-beijing', apiKey: 'k', autoSelectRegion: true, extra: 1 };
    const { bridge } = storeBridge({ server_config: stored });
    window.localStorage.setItem(LEGACY_SERVER_CONFIG_KEY, JSON.stringify({ regionId: 'old', apiKey: 'old' }));
    await loadServerConfig();
    expect(getServerConfig()).toEqual(stored);
    expect(storeCalls(bridge)).toEqual(['get server_config']);
    expect(window.localStorage.getItem(LEGACY_SERVER_CONFIG_KEY)).toBe('{"regionId":"old","apiKey":"old"}');
  });

  it('moves a legacy record into the store once and leaves the marker behind', async () => {
    const { bridge, file } = storeBridge();
    const legacy = { baseUrl: 'https://old.example.com', apiKey: 'sk-old' };
    window.localStorage.setItem(LEGACY_SERVER_CONFIG_KEY, JSON.stringify(legacy));
    await loadServerConfig();
    const migrated = { regionId: 'cn-anhui', apiKey: 'sk-old', autoSelectRegion: false, baseUrl: 'https://old.example.com' };
    expect(getServerConfig()).toEqual(migrated);
    expect(file.get('server_config')).toEqual(migrated);
    expect(storeCalls(bridge)).toEqual(['get server_config', 'set server_config', 'save']);
    expect(window.localStorage.getItem(LEGACY_SERVER_CONFIG_KEY)).toBe(MIGRATION_MARKER);
    expect(MIGRATION_MARKER).toBe('{"migrated":true}');
  });

  it.each([
    ['the marker itself is not moved again', MIGRATION_MARKER],
    ['an empty legacy value gives the defaults', ''],
  ])('%s', async (_name, legacy) => {
    const { bridge } = storeBridge();
    window.localStorage.setItem(LEGACY_SERVER_CONFIG_KEY, legacy);
    await loadServerConfig();
    expect(getServerConfig()).toEqual(DEFAULTS);
    expect(storeCalls(bridge)).toEqual(['get server_config']);
    expect(window.localStorage.getItem(LEGACY_SERVER_CONFIG_KEY)).toBe(legacy);
  });

  it.each<[string, string, string[], string]>([
    ['legacy text that is not JSON', '{broken', [], '[ServerConfig] 迁移失败:'],
    ['a failing store write during the move', '{"regionId":"cn-beijing","apiKey":"k"}', ['set'], '[ServerConfig] 迁移失败:'],
    ['an unreadable store file', '{"regionId":"cn-beijing"}', ['get'], '[ServerConfig] 初始化失败，使用默认配置:'],
  ])('%s: defaults, the legacy key unchanged', async (_name, legacy, failing, warning) => {
    storeBridge({}, failing);
    window.localStorage.setItem(LEGACY_SERVER_CONFIG_KEY, legacy);
    await loadServerConfig();
    expect(getServerConfig()).toEqual(DEFAULTS);
    expect(window.localStorage.getItem(LEGACY_SERVER_CONFIG_KEY)).toBe(legacy);
    expect(warn).toHaveBeenCalledWith(warning, expect.anything());
  });

  it('loads the defaults outside the desktop shell', async () => {
    await loadServerConfig();
    expect(getServerConfig()).toEqual(DEFAULTS);
  });

  it.each<[string, unknown, ServerConfig]>([
    ['a record that is not an object', 'cn-beijing', DEFAULTS],
    ['fields of the wrong type', { regionId: 5, apiKey: null, autoSelectRegion: 'yes', baseUrl: 'x' }, { ...DEFAULTS, baseUrl: 'x' }],
  ])('a stored record with %s falls back field by field', async (_name, stored, expected) => {
    storeBridge({ server_config: stored });
    await loadServerConfig();
    expect(getServerConfig()).toEqual(expected);
  });
});

describe('saving', () => {
  it('replaces the cache at once and writes the file in the background, in call order', async () => {
    const { bridge, file } = storeBridge();
    saveServerConfig({ ...DEFAULTS, regionId: 'a' });
    saveServerConfig({ ...DEFAULTS, regionId: 'b' });
    expect(getServerConfig().regionId).toBe('b');
    await serverConfigWritesSettled();
    expect(storeCalls(bridge)).toEqual(['set server_config', 'save', 'set server_config', 'save']);
    expect(file.get('server_config')).toMatchObject({ regionId: 'b' });
  });

  it('keeps the new record in the cache when the write fails, and later writes still go out', async () => {
    const { bridge } = storeBridge({}, ['save']);
    saveServerConfig({ ...DEFAULTS, regionId: 'c' });
    await serverConfigWritesSettled();
    expect(getServerConfig().regionId).toBe('c');
    expect(warn).toHaveBeenCalledWith('[ServerConfig] 保存到安全存储失败:', '存储失败: disk full');
    saveServerConfig({ ...DEFAULTS, regionId: 'd' });
    await serverConfigWritesSettled();
    expect(bridge.callsOf('plugin:store|set')).toHaveLength(2);
  });

  it('hands out copies: changing one changes neither the cache nor the next reader', () => {
    const copy = getServerConfig();
    copy.regionId = 'changed';
    expect(getServerConfig().regionId).toBe('cn-anhui');
  });
});

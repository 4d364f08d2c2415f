import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeStore } from '../test/fakeStore';
import { MIGRATION_MARKER } from './migrationMarker';
import {
  CHINA_PROVIDERS,
  CUSTOM_PROVIDER,
  GLOBAL_PROVIDERS,
  LLM_REGIONS,
  buildChatCompletionsUrl,
  buildLlmHeaders,
  getActiveProvider,
  getEffectiveProviderConfig,
  getProviderConfig,
  getProviderConfigs,
  getProvidersByRegion,
  hasProviderApiKey,
  loadLlmConfigs,
  resetAllProviderConfigs,
  resetLlmConfigCache,
  resetProviderConfig,
  saveProviderSettings,
  setActiveProvider,
  setProviderConfig,
  whenLlmConfigsWritten,
  type ProviderConfig,
} from './llmConfig';

const FILE = 'secure.dat';

function saved(apiKey: string, baseUrl: string, modelId: string, extra: Partial<ProviderConfig> = {}): ProviderConfig {
  return { apiKey, baseUrl, modelId, updatedAt: 1, ...extra };
}

beforeEach(() => {
  resetLlmConfigCache();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  resetLlmConfigCache();
});

describe('catalogue', () => {
  it('holds the regions and providers in catalogue order', () => {
    expect(LLM_REGIONS.map((r) => [r.id, r.name, r.icon])).toEqual([
      ['china', '国内', '🇨🇳'],
      ['global', '海外', '🌍'],
      ['aggregator', '中转', '🔗'],
    ]);
    expect(CHINA_PROVIDERS.map((p) => p.id)).toEqual(['deepseek', 'qwen', 'doubao', 'zhipu', 'mimo']);
    expect(GLOBAL_PROVIDERS.map((p) => p.id)).toEqual(['openai', 'anthropic', 'google', 'mistral', 'grok']);
  });

  it('gives every provider but custom an https endpoint with its path, a key page and a recommended first model', () => {
    const paths: Record<string, string> = {
      deepseek: '/v1',
      qwen: '/compatible-mode/v1',
      doubao: '/api/v3',
      zhipu: '/api/paas/v4',
      mimo: '/v1',
      openai: '/v1',
      anthropic: '/v1',
      google: '/v1beta',
      mistral: '/v1',
      grok: '/v1',
    };
    for (const p of [...CHINA_PROVIDERS, ...GLOBAL_PROVIDERS]) {
      const url = new URL(p.baseUrl);
      expect(url.protocol, p.id).toBe('https:');
      expect(url.pathname, p.id).toBe(paths[p.id]);
      expect(p.apiKeyUrl, p.id).toMatch(/^https:\/\//);
      expect(p.models[0].recommended, p.id).toBe(true);
      expect(p.models.slice(1).every((m) => m.recommended === undefined), p.id).toBe(true);
    }
    expect(CUSTOM_PROVIDER).toMatchObject({ id: 'custom', baseUrl: '', models: [], apiKeyPlaceholder: 'Enter API Key' });
    expect(CUSTOM_PROVIDER.apiKeyUrl).toBeUndefined();
  });

  it.each([
    ['china', ['deepseek', 'qwen', 'doubao', 'zhipu', 'mimo']],
    ['global', ['openai', 'anthropic', 'google', 'mistral', 'grok']],
    ['aggregator', ['custom']],
    ['custom', ['custom']],
    ['mars', []],
    ['', []],
  ])('lists the providers of region %j', (region, ids) => {
    expect(getProvidersByRegion(region).map((p) => p.id)).toEqual(ids);
  });
});

describe('loading and migration', () => {
  it('takes an empty stored map as it is and leaves the legacy key alone', async () => {
    const shell = installFakeStore({ [FILE]: { llm_configs: {} } });
    localStorage.setItem('sorvanel_llm_configs', JSON.stringify({ deepseek: saved('k', 'u', 'm') }));
    await loadLlmConfigs();
    expect(getProviderConfigs()).toEqual({});
    expect(localStorage.getItem('sorvanel_llm_configs')).toContain('deepseek');
    expect(shell.file(FILE).ops).not.toContain('set llm_configs');
  });

  it('moves both legacy values into the file, saves, and only then leaves the marker', async () => {
    const shell = installFakeStore();
    const map = { openai: saved('sk-1', 'https://api.openai.com/v1', 'gpt-4o-mini') };
    localStorage.setItem('sorvanel_llm_configs', JSON.stringify(map));
    localStorage.setItem('sorvanel_llm_active', JSON.stringify({ providerId: 'openai', regionId: 'global' }));
    const release = shell.hold('save');
    const load = loadLlmConfigs();
    await vi.waitFor(() => expect(shell.file(FILE).values.llm_active).toBeDefined());
    // The file is not saved yet, so the browser copies must still be there.
    expect(localStorage.getItem('sorvanel_llm_configs')).toBe(JSON.stringify(map));
    release();
    await load;
    expect(shell.file(FILE).saved).toEqual({ llm_configs: map, llm_active: { providerId: 'openai', regionId: 'global' } });
    expect(localStorage.getItem('sorvanel_llm_configs')).toBe(MIGRATION_MARKER);
    expect(localStorage.getItem('sorvanel_llm_active')).toBe(MIGRATION_MARKER);
    expect(getProviderConfig('openai')?.apiKey).toBe('sk-1');
    expect(getActiveProvider()).toEqual({ providerId: 'openai', regionId: 'global' });
  });

  it.each([
    ['text that is not JSON', '{broken', true],
    ['a list instead of a map', '[1,2]', true],
    ['the marker itself', MIGRATION_MARKER, false],
  ])('does not migrate %s', async (_what, legacy, warns) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const shell = installFakeStore();
    localStorage.setItem('sorvanel_llm_configs', legacy);
    localStorage.setItem('sorvanel_llm_active', legacy);
    await loadLlmConfigs();
    expect(getProviderConfigs()).toEqual({});
    expect(getActiveProvider()).toBeNull();
    expect(shell.file(FILE).saved).toEqual({});
    expect(localStorage.getItem('sorvanel_llm_configs')).toBe(legacy);
    expect(localStorage.getItem('sorvanel_llm_active')).toBe(legacy);
    const messages = warn.mock.calls.map((c) => c[0]);
    if (warns) expect(messages).toEqual(['[LLMConfig] 迁移服务商配置失败:', '[LLMConfig] 迁移激活配置失败:']);
    else expect(messages).toEqual([]);
  });

  it('keeps the legacy values for the next start when the file cannot be saved', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const shell = installFakeStore();
    shell.breakOp('save', '磁盘已满');
    localStorage.setItem('sorvanel_llm_configs', JSON.stringify({ qwen: saved('k', 'u', 'm') }));
    await loadLlmConfigs();
    expect(warn).toHaveBeenCalledWith('[LLMConfig] 初始化失败:', '磁盘已满');
    expect(getProviderConfigs()).toEqual({});
    expect(localStorage.getItem('sorvanel_llm_configs')).toContain('qwen');
  });

  it('resolves with empty settings when the file cannot be read', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const shell = installFakeStore({ [FILE]: { llm_configs: { deepseek: saved('k', 'u', 'm') } } });
    shell.breakOp('get', '无法读取');
    await expect(loadLlmConfigs()).resolves.toBeUndefined();
    expect(getProviderConfigs()).toEqual({});
    expect(getActiveProvider()).toBeNull();
  });

  it('warns on reads of the map before the load', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    installFakeStore();
    expect(getProviderConfigs()).toEqual({});
    expect(warn).toHaveBeenCalledWith('[LLMConfig] 缓存未初始化');
  });
});

describe('writes', () => {
  it('stamps every save with the time and stores the record whole, key trimmed', async () => {
    const shell = installFakeStore();
    await loadLlmConfigs();
    const now = vi.spyOn(Date, 'now').mockReturnValue(1000);
    setProviderConfig('zhipu', { apiKey: '  key-1\n', baseUrl: 'https://a/v4', modelId: 'glm-4', appId: 'app' });
    expect(getProviderConfig('zhipu')).toEqual({
      apiKey: 'key-1',
      baseUrl: 'https://a/v4',
      modelId: 'glm-4',
      appId: 'app',
      updatedAt: 1000,
    });
    now.mockReturnValue(2000);
    expect(saveProviderSettings('zhipu', { apiKey: 'key-2', baseUrl: 'https://a/v4', modelId: 'glm-4' })).toEqual({
      success: true,
    });
    expect(getProviderConfig('zhipu')).toEqual({ apiKey: 'key-2', baseUrl: 'https://a/v4', modelId: 'glm-4', updatedAt: 2000 });
    await whenLlmConfigsWritten();
    expect(shell.file(FILE).saved.llm_configs).toEqual({ zhipu: getProviderConfig('zhipu') });
  });

  it('counts a blank key as no key', async () => {
    installFakeStore();
    await loadLlmConfigs();
    setProviderConfig('openai', { apiKey: ' \t', baseUrl: 'x', modelId: 'y' });
    setProviderConfig('grok', { apiKey: 'xai-1', baseUrl: 'x', modelId: 'y' });
    expect(hasProviderApiKey('openai')).toBe(false);
    expect(hasProviderApiKey('grok')).toBe(true);
    expect(hasProviderApiKey('qwen')).toBe(false);
  });

  it('keeps the stored providers when a write comes before the load has finished', async () => {
    const stored = { deepseek: saved('sk-old', 'https://api.deepseek.com/v1', 'deepseek-chat') };
    const shell = installFakeStore({ [FILE]: { llm_configs: stored, llm_active: { providerId: 'deepseek', regionId: 'china' } } });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const release = shell.hold('get');
    const load = loadLlmConfigs();
    setProviderConfig('openai', { apiKey: 'sk-new', baseUrl: 'https://api.openai.com/v1', modelId: 'gpt-4o-mini' });
    setActiveProvider({ providerId: 'openai', regionId: 'global' });
    release();
    await load;
    await whenLlmConfigsWritten();
    const file = shell.file(FILE).saved;
    expect(Object.keys(file.llm_configs as object).sort()).toEqual(['deepseek', 'openai']);
    expect(file.llm_active).toEqual({ providerId: 'openai', regionId: 'global' });
    // The choice made while loading wins over the stored one in memory too.
    expect(getActiveProvider()).toEqual({ providerId: 'openai', regionId: 'global' });
    expect(getProviderConfig('deepseek')?.apiKey).toBe('sk-old');
  });

  it('loads the file first when nothing has started the load', async () => {
    const shell = installFakeStore({ [FILE]: { llm_configs: { qwen: saved('q', 'u', 'm') } } });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    setProviderConfig('mimo', { apiKey: 'm', baseUrl: 'u', modelId: 'x' });
    await whenLlmConfigsWritten();
    expect(Object.keys(shell.file(FILE).saved.llm_configs as object).sort()).toEqual(['mimo', 'qwen']);
  });

  it('after a failed load reads the file before writing, and writes nothing while it stays unreadable', async () => {
    const shell = installFakeStore({ [FILE]: { llm_configs: { qwen: saved('q', 'u', 'm') } } });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.breakOp('get', '暂时无法读取');
    await loadLlmConfigs();
    setProviderConfig('mimo', { apiKey: 'm', baseUrl: 'u', modelId: 'x' });
    await whenLlmConfigsWritten();
    expect(error).toHaveBeenCalledWith('[LLMConfig] 保存到安全存储失败:', '暂时无法读取');
    expect(shell.file(FILE).ops).not.toContain('set llm_configs');

    shell.breakOp('get', null);
    setProviderConfig('grok', { apiKey: 'g', baseUrl: 'u', modelId: 'x' });
    await whenLlmConfigsWritten();
    expect(Object.keys(shell.file(FILE).saved.llm_configs as object).sort()).toEqual(['grok', 'mimo', 'qwen']);
  });

  it('logs a failed background write and keeps the cache ahead of the file', async () => {
    const shell = installFakeStore();
    await loadLlmConfigs();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.breakOp('set', '写入失败');
    expect(saveProviderSettings('qwen', { apiKey: 'q', baseUrl: 'u', modelId: 'm' })).toEqual({ success: true });
    expect(setActiveProvider({ providerId: 'qwen', regionId: 'china' })).toBeUndefined();
    await whenLlmConfigsWritten();
    expect(error.mock.calls.map((c) => c[0])).toEqual(['[LLMConfig] 保存到安全存储失败:', '[LLMConfig] 保存激活配置失败:']);
    expect(getProviderConfig('qwen')?.apiKey).toBe('q');
    expect(getActiveProvider()).toEqual({ providerId: 'qwen', regionId: 'china' });
  });
});

describe('resets', () => {
  async function loadWith(map: Record<string, ProviderConfig>) {
    const shell = installFakeStore({ [FILE]: { llm_configs: map } });
    await loadLlmConfigs();
    return shell;
  }

  it('answers an unknown provider with its own text', async () => {
    await loadWith({});
    expect(resetProviderConfig('nope')).toEqual({ success: false, error: '服务商不存在' });
    expect(getProviderConfigs()).toEqual({});
  });

  it('restores the catalogue URL and model of one provider, keeps the key and drops the app id', async () => {
    await loadWith({ zhipu: saved('zk', 'https://proxy/v4', 'glm-4', { appId: 'a1' }) });
    vi.spyOn(Date, 'now').mockReturnValue(5000);
    expect(resetProviderConfig('zhipu')).toEqual({ success: true });
    expect(getProviderConfig('zhipu')).toEqual({
      apiKey: 'zk',
      baseUrl: 'https://open.bigmodel.cn/api/paas/v4',
      modelId: 'glm-4-flash',
      updatedAt: 5000,
    });
  });

  it('gives a provider without saved settings an entry with an empty key', async () => {
    await loadWith({});
    resetProviderConfig('custom');
    expect(getProviderConfig('custom')).toMatchObject({ apiKey: '', baseUrl: '', modelId: '' });
  });

  it('resets every catalogue provider, counts them and leaves unknown entries alone', async () => {
    const unknown = saved('x', 'https://old', 'm');
    await loadWith({
      deepseek: saved('d', 'https://proxy', 'other'),
      legacy_provider: unknown,
      openai: saved('o', 'https://proxy', 'gpt-4o'),
    });
    expect(resetAllProviderConfigs()).toEqual({ success: true, data: { resetCount: 2 } });
    expect(getProviderConfig('deepseek')).toMatchObject({ apiKey: 'd', baseUrl: 'https://api.deepseek.com/v1', modelId: 'deepseek-chat' });
    expect(getProviderConfig('openai')).toMatchObject({ apiKey: 'o', baseUrl: 'https://api.openai.com/v1', modelId: 'gpt-4o-mini' });
    expect(getProviderConfig('legacy_provider')).toEqual(unknown);
    expect(getActiveProvider()).toBeNull();
  });

  it('collects the failures of reset-all by provider name and goes on', async () => {
    await loadWith({ deepseek: saved('d', 'u', 'm'), qwen: saved('q', 'u', 'm'), grok: saved('g', 'u', 'm') });
    const now = vi.spyOn(Date, 'now');
    now.mockImplementationOnce(() => {
      throw new Error('时钟不可用');
    });
    now.mockImplementationOnce(() => 7);
    now.mockImplementationOnce(() => {
      throw new Error('再次失败');
    });
    expect(resetAllProviderConfigs()).toEqual({
      success: false,
      error: '部分重置失败: DeepSeek: 时钟不可用, Grok: 再次失败',
      data: { resetCount: 1 },
    });
    expect(getProviderConfig('qwen')).toMatchObject({ baseUrl: 'https://dashscope.aliyuncs.com/compatible-mode/v1', updatedAt: 7 });
  });
});

describe('effective settings', () => {
  it('falls back to the catalogue without saved settings', async () => {
    installFakeStore();
    await loadLlmConfigs();
    expect(getEffectiveProviderConfig('custom')).toEqual({
      providerId: 'custom',
      providerName: 'Custom',
      apiKey: '',
      baseUrl: '',
      modelId: '',
      appId: '',
      isDefaultUrl: true,
      isRecommendedModel: true,
    });
    expect(getEffectiveProviderConfig('deepseek')).toMatchObject({ baseUrl: 'https://api.deepseek.com/v1', modelId: 'deepseek-chat' });
  });

  it('answers null for an id outside the catalogue, even with saved settings', async () => {
    installFakeStore({ [FILE]: { llm_configs: { gone: saved('k', 'u', 'm') } } });
    await loadLlmConfigs();
    expect(getEffectiveProviderConfig('gone')).toBeNull();
  });

  it.each([
    ['catalogue values', 'https://api.openai.com/v1', 'gpt-4o-mini', true, true],
    ['another URL', 'https://relay/v1', 'gpt-4o-mini', false, true],
    ['another model', 'https://api.openai.com/v1', 'gpt-4o', true, false],
  ])('compares saved %s with the catalogue', async (_what, baseUrl, modelId, isDefaultUrl, isRecommendedModel) => {
    installFakeStore({ [FILE]: { llm_configs: { openai: saved('sk', baseUrl, modelId) } } });
    await loadLlmConfigs();
    const eff = getEffectiveProviderConfig('openai');
    expect(eff).toMatchObject({ apiKey: 'sk', baseUrl, modelId, isDefaultUrl, isRecommendedModel });
    expect(eff && 'appId' in eff).toBe(false);
  });
});

describe('request helpers', () => {
  it.each([
    ['  https://api.x.ai/v1//  ', 'https://api.x.ai/v1/chat/completions'],
    ['https://relay/v1/chat/completions/', 'https://relay/v1/chat/completions'],
    ['https://relay/v1/chat/completions', 'https://relay/v1/chat/completions'],
    ['https://api.openai.com/v1', 'https://api.openai.com/v1/chat/completions'],
    ['', '/chat/completions'],
    ['  /// ', '/chat/completions'],
    [undefined, '/chat/completions'],
    [null, '/chat/completions'],
  ])('builds the URL of %j', (base, url) => {
    expect(buildChatCompletionsUrl(base)).toBe(url);
  });

  it.each([
    ['openai', ' sk-1 ', { 'Content-Type': 'application/json', Authorization: 'Bearer sk-1' }],
    ['mimo', 'mk\n', { 'Content-Type': 'application/json', 'api-key': 'mk' }],
    ['Mimo', 'mk', { 'Content-Type': 'application/json', Authorization: 'Bearer mk' }],
    ['mimo', '   ', { 'Content-Type': 'application/json' }],
    ['deepseek', '', { 'Content-Type': 'application/json' }],
    ['custom', undefined, { 'Content-Type': 'application/json' }],
  ])('builds the headers of %s with key %j', (provider, key, headers) => {
    expect(buildLlmHeaders(provider, key)).toEqual(headers);
  });
});

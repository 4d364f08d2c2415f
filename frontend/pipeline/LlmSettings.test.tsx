import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { renderWithProviders } from '../test/render';
import { installFakeStore, type FakeStoreBridge } from '../test/fakeStore';
import { APP_SETTINGS_KEY } from '../shell/settings/appSettings';
import { LlmSettings } from './LlmSettings';
import { getActiveProvider, getProviderConfig, resetLlmConfigCache, whenLlmConfigsWritten, type ProviderConfig } from './llmConfig';
import { cutMessage, editHiddenKey, maskKey } from './hiddenKey';

const FILE = 'secure.dat';

function record(apiKey: string, baseUrl: string, modelId: string): ProviderConfig {
  return { apiKey, baseUrl, modelId, updatedAt: 1 };
}

const field = (id: string) => screen.getByTestId(id) as HTMLInputElement;
const card = (id: string) => document.querySelector(`[data-provider="${id}"]`) as HTMLElement;
const regionSwitch = (label: RegExp) => within(screen.getByTestId('llm-regions')).getByText(label);

/** Renders the tab over a store file holding `values` and waits for the first show to settle. */
async function show(values: Record<string, unknown> = {}, options: { storage?: Record<string, unknown> } = {}) {
  const shell = installFakeStore({ [FILE]: values });
  renderWithProviders(<LlmSettings />, options);
  await waitFor(() => expect(shell.file(FILE).ops).toContain('save'));
  await act(async () => {
    await whenLlmConfigsWritten();
  });
  return shell;
}

/** Store writes after the load: the load itself only reads and saves. */
const writesOf = (shell: FakeStoreBridge) => shell.file(FILE).ops.filter((op) => op.startsWith('set'));

beforeEach(() => {
  resetLlmConfigCache();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  resetLlmConfigCache();
});

describe('first show', () => {
  it('without an active provider shows deepseek with its catalogue settings and writes nothing', async () => {
    const shell = await show();
    expect(card('deepseek').getAttribute('aria-pressed')).toBe('true');
    expect(field('llm-base-url').value).toBe('https://api.deepseek.com/v1');
    expect(field('llm-model').value).toBe('deepseek-chat');
    expect(field('llm-api-key').value).toBe('');
    expect(field('llm-api-key').type).toBe('password');
    expect(screen.queryAllByTestId('key-badge')).toHaveLength(0);
    expect(writesOf(shell)).toEqual([]);
  });

  it('with an active provider selects its region and provider with the saved fields, writing nothing', async () => {
    const shell = await show({
      llm_configs: { anthropic: record('sk-abcdefgh1234', 'https://relay.example/v1', 'claude-x') },
      llm_active: { providerId: 'anthropic', regionId: 'global' },
    });
    await waitFor(() => expect(card('anthropic')?.getAttribute('aria-pressed')).toBe('true'));
    expect(screen.getByText('海外服务商，需要网络条件')).toBeTruthy();
    expect(field('llm-base-url').value).toBe('https://relay.example/v1');
    expect(field('llm-model').value).toBe('claude-x');
    expect(field('llm-api-key').value).toBe('••••••••1234');
    expect(within(card('anthropic')).getByTestId('key-badge').textContent).toBe('✓');
    expect(writesOf(shell)).toEqual([]);
  });

  it('falls back to the first provider of the region when the active one is not in it', async () => {
    await show({ llm_active: { providerId: 'deepseek', regionId: 'global' } });
    await waitFor(() => expect(card('openai')?.getAttribute('aria-pressed')).toBe('true'));
  });

  it('with an unknown region shows the custom-URL note, empty fields, and test, save and reset do nothing', async () => {
    const shell = await show({ llm_active: { providerId: 'x', regionId: 'moon' } });
    await screen.findByText('请在下方 API 配置中填写自定义地址');
    expect(document.querySelector('[data-provider]')).toBeNull();
    expect([field('llm-base-url').value, field('llm-model').value, field('llm-api-key').value]).toEqual(['', '', '']);
    fireEvent.click(screen.getByText('测试连接'));
    fireEvent.click(screen.getByText('保存配置'));
    fireEvent.click(screen.getByText('重置当前'));
    await act(async () => {
      await whenLlmConfigsWritten();
    });
    expect(shell.callsOf('test_provider_connection')).toEqual([]);
    expect(writesOf(shell)).toEqual([]);
    expect(screen.queryByTestId('llm-test-result')).toBeNull();
  });
});

describe('regions and provider cards', () => {
  it('the aggregator region offers only the custom provider, without model list', async () => {
    await show();
    fireEvent.click(regionSwitch(/中转/));
    expect(document.querySelectorAll('[data-provider]')).toHaveLength(1);
    expect(card('custom').textContent).toContain('Custom');
    expect(field('llm-model').placeholder).toBe('请输入模型名称');
    expect([field('llm-base-url').value, field('llm-model').value]).toEqual(['', '']);
    expect(screen.queryByText(/选择 ▼/)).toBeNull();
  });

  it('a click on the region already shown keeps the provider and the edited fields', async () => {
    await show();
    fireEvent.click(card('zhipu'));
    fireEvent.change(field('llm-model'), { target: { value: 'glm-4' } });
    fireEvent.click(regionSwitch(/国内/));
    expect(card('zhipu').getAttribute('aria-pressed')).toBe('true');
    expect(field('llm-model').value).toBe('glm-4');
  });

  it('a card activates its provider only when it has a saved key', async () => {
    const shell = await show({ llm_configs: { qwen: record('q-key', 'https://q/v1', 'qwen-flash') } });
    fireEvent.click(card('doubao'));
    await act(async () => {
      await whenLlmConfigsWritten();
    });
    expect(writesOf(shell)).toEqual([]);
    expect(getActiveProvider()).toBeNull();

    fireEvent.click(card('qwen'));
    expect(getActiveProvider()).toEqual({ providerId: 'qwen', regionId: 'china' });
    await act(async () => {
      await whenLlmConfigsWritten();
    });
    expect(shell.file(FILE).saved.llm_active).toEqual({ providerId: 'qwen', regionId: 'china' });
    expect(writesOf(shell)).toEqual(['set llm_active']);
  });
});

describe('save and resets', () => {
  it('saves the fields, activates the provider under the current region and shows the badge', async () => {
    const shell = await show();
    fireEvent.click(regionSwitch(/海外/));
    fireEvent.click(card('grok'));
    fireEvent.change(field('llm-api-key'), { target: { value: 'xai-secret\n' } });
    fireEvent.click(screen.getByText('保存配置'));
    expect(screen.getByTestId('llm-save-result').textContent).toBe('✓ 已保存');
    expect(getProviderConfig('grok')).toMatchObject({ apiKey: 'xai-secret', baseUrl: 'https://api.x.ai/v1', modelId: 'grok-3-all' });
    expect(getActiveProvider()).toEqual({ providerId: 'grok', regionId: 'global' });
    expect(within(card('grok')).getByTestId('key-badge')).toBeTruthy();
    await act(async () => {
      await whenLlmConfigsWritten();
    });
    expect(shell.file(FILE).saved).toMatchObject({ llm_active: { providerId: 'grok', regionId: 'global' } });
  });

  it('saving an empty key stores it, still activates, and shows no badge', async () => {
    await show();
    fireEvent.click(screen.getByText('保存配置'));
    expect(getProviderConfig('deepseek')?.apiKey).toBe('');
    expect(getActiveProvider()).toEqual({ providerId: 'deepseek', regionId: 'china' });
    expect(screen.queryAllByTestId('key-badge')).toHaveLength(0);
  });

  it('the save result goes back to idle after 2 s', async () => {
    await show();
    vi.useFakeTimers();
    fireEvent.click(screen.getByText('保存配置'));
    act(() => vi.advanceTimersByTime(1999));
    expect(screen.queryByTestId('llm-save-result')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByTestId('llm-save-result')).toBeNull();
  });

  it('reset current restores URL and model, keeps the stored key and the edited key field', async () => {
    await show({ llm_configs: { zhipu: record('saved-key', 'https://proxy/v4', 'glm-4') } });
    fireEvent.click(card('zhipu'));
    fireEvent.click(screen.getByText('显示'));
    fireEvent.change(field('llm-api-key'), { target: { value: 'edited-key' } });
    fireEvent.click(screen.getByText('重置当前'));
    expect(screen.getByTestId('llm-reset-result').textContent).toBe('✓ 已重置');
    expect(field('llm-base-url').value).toBe('https://open.bigmodel.cn/api/paas/v4');
    expect(field('llm-model').value).toBe('glm-4-flash');
    expect(field('llm-api-key').value).toBe('edited-key');
    expect(getProviderConfig('zhipu')?.apiKey).toBe('saved-key');
  });

  it('reset all resets the saved providers and shows the selected one with its defaults', async () => {
    await show({
      llm_configs: { deepseek: record('d', 'https://relay/v1', 'other'), openai: record('o', 'https://relay/v1', 'gpt-4o') },
    });
    fireEvent.click(screen.getByText('重置所有'));
    expect(screen.getByTestId('llm-reset-result').textContent).toBe('✓ 已重置');
    expect(field('llm-base-url').value).toBe('https://api.deepseek.com/v1');
    expect(getProviderConfig('openai')).toMatchObject({ apiKey: 'o', baseUrl: 'https://api.openai.com/v1' });
  });
});

describe('connection test', () => {
  async function showWithKey(key: string) {
    const shell = await show();
    fireEvent.click(screen.getByText('显示'));
    fireEvent.change(field('llm-api-key'), { target: { value: key } });
    return shell;
  }

  it('without a key says so for 3 s and sends nothing', async () => {
    const shell = await show();
    vi.useFakeTimers();
    fireEvent.click(screen.getByText('测试连接'));
    expect(screen.getByTestId('llm-test-result').textContent).toBe('请先输入 API Key');
    expect(shell.callsOf('test_provider_connection')).toEqual([]);
    act(() => vi.advanceTimersByTime(2999));
    expect(screen.queryByTestId('llm-test-result')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByTestId('llm-test-result')).toBeNull();
  });

  it('sends the fields as they stand and shows the latency for 3 s', async () => {
    const shell = await showWithKey(' sk-test ');
    let answer!: (v: unknown) => void;
    shell.answer('test_provider_connection', () => new Promise((r) => (answer = r)));
    fireEvent.change(field('llm-base-url'), { target: { value: 'http://127.0.0.1:9/v1' } });
    vi.useFakeTimers();
    fireEvent.click(screen.getByText('测试连接'));
    expect(screen.getByText('测试中...').closest('button')!.disabled).toBe(true);
    expect(shell.callsOf('test_provider_connection')).toEqual([
      { args: { providerType: 'llm', providerId: 'deepseek', baseUrl: 'http://127.0.0.1:9/v1', apiKey: 'sk-test', modelId: 'deepseek-chat' } },
    ]);
    await act(async () => answer({ success: true, message: '连接成功', latency_ms: 123 }));
    expect(screen.getByTestId('llm-test-result').textContent).toBe('✓ 连接成功 (123ms)');
    act(() => vi.advanceTimersByTime(2999));
    expect(screen.queryByTestId('llm-test-result')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByTestId('llm-test-result')).toBeNull();
  });

  it('shows a failure cut to 30 characters with the whole text as tooltip, for 5 s', async () => {
    const shell = await showWithKey('sk-test');
    shell.fail('test_provider_connection', 'API 错误 (401): {"error":"invalid api key"}');
    vi.useFakeTimers();
    await act(async () => {
      fireEvent.click(screen.getByText('测试连接'));
    });
    const shown = screen.getByTestId('llm-test-result');
    const whole = 'Error: 后端测试连接失败: API 错误 (401): {"error":"invalid api key"}';
    expect(shown.getAttribute('title')).toBe(whole);
    expect(shown.textContent).toBe(`${Array.from(whole).slice(0, 30).join('')}...`);
    act(() => vi.advanceTimersByTime(4999));
    expect(screen.queryByTestId('llm-test-result')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByTestId('llm-test-result')).toBeNull();
  });

  it('outside the desktop shell posts the test request from the page', async () => {
    await showWithKey('mk-1');
    fireEvent.click(screen.getByText('Mimo'));
    fireEvent.change(field('llm-api-key'), { target: { value: 'mk-1' } });
    delete window.__SORVANEL__;
    const fetchMock = vi.fn(async () => new Response('x'.repeat(150), { status: 500 }));
    vi.stubGlobal('fetch', fetchMock);
    try {
      await act(async () => {
        fireEvent.click(screen.getByText('测试连接'));
      });
      await waitFor(() => expect(screen.getByTestId('llm-test-result').getAttribute('title')).toBe(`Error: API 错误 (500): ${'x'.repeat(100)}`));
      expect(fetchMock).toHaveBeenCalledWith('https://api.xiaomimimo.com/v1/chat/completions', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'api-key': 'mk-1' },
        body: JSON.stringify({ model: 'mimo-v2-flash', messages: [{ role: 'user', content: 'Hi' }], max_tokens: 5 }),
      });
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('outside the desktop shell shows a request that failed outright as it prints, then a success with the latency', async () => {
    await showWithKey('sk-1');
    delete window.__SORVANEL__;
    const fetchMock = vi.fn(async (): Promise<Response> => {
      throw new TypeError('Failed to fetch');
    });
    vi.stubGlobal('fetch', fetchMock);
    try {
      await act(async () => {
        fireEvent.click(screen.getByText('测试连接'));
      });
      await waitFor(() => expect(screen.getByTestId('llm-test-result').textContent).toBe('TypeError: Failed to fetch'));
      fetchMock.mockImplementation(async () => new Response('{}', { status: 200 }));
      await act(async () => {
        fireEvent.click(screen.getByText('测试连接'));
      });
      await waitFor(() => expect(screen.getByTestId('llm-test-result').textContent).toMatch(/^✓ 连接成功 \(\d+ms\)$/));
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('key field and model list', () => {
  it('hides the key behind a mask, reveals it on request, and maps edits of the mask onto the key', async () => {
    await show({ llm_configs: { deepseek: record('sk-0123456789', 'https://api.deepseek.com/v1', 'deepseek-chat') } });
    expect(field('llm-api-key').value).toBe('••••••••6789');
    fireEvent.change(field('llm-api-key'), { target: { value: '••••••••6789X' } });
    fireEvent.click(screen.getByText('显示'));
    expect(field('llm-api-key').type).toBe('text');
    expect(field('llm-api-key').value).toBe('sk-0123456789X');
    expect(screen.getByText('隐藏')).toBeTruthy();
  });

  it('opens the model list, takes a model and closes on a press outside', async () => {
    await show();
    fireEvent.click(card('zhipu'));
    fireEvent.click(screen.getByText('选择 ▼'));
    const list = screen.getByTestId('llm-model-list');
    expect(within(list).getByText('推荐')).toBeTruthy();
    fireEvent.click(within(list).getByText('GLM-4'));
    expect(field('llm-model').value).toBe('glm-4');
    expect(screen.queryByTestId('llm-model-list')).toBeNull();

    fireEvent.click(screen.getByText('选择 ▼'));
    fireEvent.mouseDown(screen.getByText('选择地区'));
    expect(screen.queryByTestId('llm-model-list')).toBeNull();
  });

  it.each([
    ['', ''],
    ['ab', '••••••••ab'],
    ['sk-12345678', '••••••••5678'],
  ])('masks key %j as %j', (key, shown) => {
    expect(maskKey(key)).toBe(shown);
  });

  it.each([
    ['typing into the empty field', '', 'x', 'x'],
    ['typing at the end', 'sk-12345678', '••••••••56789', 'sk-123456789'],
    ['deleting at the end', 'sk-12345678', '••••••••567', 'sk-1234567'],
    ['typing over everything', 'sk-12345678', 'new-key', 'new-key'],
    ['clearing the field', 'sk-12345678', '', ''],
    ['an edit inside the dots', 'sk-12345678', '•••••••X•5678', 'X5678'],
  ])('%s edits the hidden key', (_what, key, next, expected) => {
    expect(editHiddenKey(key, next)).toBe(expected);
  });

  it.each([
    ['short', 'short'],
    ['x'.repeat(30), 'x'.repeat(30)],
    ['x'.repeat(31), `${'x'.repeat(30)}...`],
    ['错'.repeat(40), `${'错'.repeat(30)}...`],
  ])('cuts %j for display', (text, shown) => {
    expect(cutMessage(text)).toBe(shown);
  });
});

describe('AI features', () => {
  const settings = (over: Record<string, unknown>) => ({ storage: { [APP_SETTINGS_KEY]: over } });
  const stored = () => JSON.parse(localStorage.getItem(APP_SETTINGS_KEY)!);
  const status = () => screen.getByTestId('ai-status').textContent;

  it('translation on and optimisation off shows optimisation on with its note, and a click leaves it off', async () => {
    await show({}, settings({ enableTranslate: true, enableAIOptimize: false }));
    const opt = screen.getByText('AI 优化').closest('label')!;
    expect(opt.textContent).toContain('(翻译需要)');
    const box = within(screen.getByTestId('ai-switches')).getAllByRole('checkbox', { hidden: true })[0] as HTMLInputElement;
    expect(box.checked).toBe(true);
    fireEvent.click(opt);
    expect(stored().enableAIOptimize).toBe(false);
    expect(box.checked).toBe(true);
  });

  it('translation off disables the language buttons and bilingual switch and hides the mode box', async () => {
    await show({}, settings({ enableTranslate: false, enableAIOptimize: false }));
    expect(screen.getByText('选择语言').closest('button')!.disabled).toBe(true);
    expect(screen.getByText('自定义').closest('button')!.disabled).toBe(true);
    expect((within(screen.getByTestId('bilingual-copy')).getByRole('checkbox', { hidden: true }) as HTMLInputElement).disabled).toBe(true);
    expect(screen.getByTestId('translate-target').style.opacity).toBe('0.6');
    expect(screen.queryByTestId('ai-process-mode')).toBeNull();
    expect(status()).toBe('当前状态: AI 优化已关闭');
  });

  it('composes the status line and switches the processing mode', async () => {
    await show({}, settings({ enableTranslate: true, enableAIOptimize: true, translateTarget: '日语', aiProcessMode: 'local' }));
    expect(status()).toBe('当前状态: AI 优化已开启, 翻译目标: 日语, 处理方式: 客户端');
    expect(screen.getByText(/客户端处理：/)).toBeTruthy();
    fireEvent.click(screen.getByText('☁️ 服务端处理'));
    expect(stored().aiProcessMode).toBe('cloud');
    expect(status()).toBe('当前状态: AI 优化已开启, 翻译目标: 日语, 处理方式: 服务端');
    fireEvent.click(screen.getByText('复制时同时复制原文和译文'));
    expect(stored().showBilingual).toBe(true);
  });

  it('the language button opens the picker on the target, and a confirmed row becomes the target', async () => {
    await show({}, settings({ enableTranslate: true, translateTarget: '英语', translateHistory: ['日语'] }));
    fireEvent.click(screen.getByText('选择语言'));
    const picker = screen.getByTestId('translate-picker');
    expect(within(picker).getByTestId('translate-picker-selected').textContent).toBe('已选择：英语');
    fireEvent.change(within(picker).getByTestId('translate-picker-search'), { target: { value: 'fr' } });
    fireEvent.click(picker.querySelector('[data-language="法语"]')!);
    fireEvent.click(within(picker).getByText('确认选择'));
    expect(screen.queryByTestId('translate-picker')).toBeNull();
    expect(screen.getByTestId('translate-target-value').textContent).toBe('法语');
    expect(stored()).toMatchObject({ translateTarget: '法语', translateHistory: ['日语'] });
    expect(status()).toContain('翻译目标: 法语');

    // Every opening starts afresh; cancelling changes nothing.
    fireEvent.click(screen.getByText('选择语言'));
    expect((screen.getByTestId('translate-picker-search') as HTMLInputElement).value).toBe('');
    expect(screen.getByTestId('translate-picker-selected').textContent).toBe('已选择：法语');
    fireEvent.click(screen.getByTestId('translate-picker').querySelector('[data-language="德语"]')!);
    fireEvent.click(screen.getByText('取消'));
    expect(screen.queryByTestId('translate-picker')).toBeNull();
    expect(stored().translateTarget).toBe('法语');
  });

  it('the custom button opens the dialog on the target and stores the confirmed name trimmed', async () => {
    await show({}, settings({ enableTranslate: true, translateTarget: '英语' }));
    fireEvent.click(screen.getByText('自定义'));
    const input = screen.getByTestId('custom-language-input') as HTMLInputElement;
    expect(input.value).toBe('英语');
    fireEvent.change(input, { target: { value: '  潮州话 ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(screen.queryByTestId('custom-language')).toBeNull();
    expect(stored()).toMatchObject({ translateTarget: '潮州话', translateHistory: [] });
    expect(screen.getByTestId('translate-target-value').textContent).toBe('潮州话');

    // A name the dialog refuses is never stored; the backdrop closes it.
    fireEvent.click(screen.getByText('自定义'));
    fireEvent.change(screen.getByTestId('custom-language-input'), { target: { value: 'x'.repeat(41) } });
    fireEvent.keyDown(screen.getByTestId('custom-language-input'), { key: 'Enter' });
    fireEvent.click(screen.getByTestId('custom-language-backdrop'));
    expect(screen.queryByTestId('custom-language')).toBeNull();
    expect(stored().translateTarget).toBe('潮州话');
  });

  it('shows an empty target as not set', async () => {
    await show({}, settings({ enableTranslate: true, translateTarget: '' }));
    expect(status()).toBe('当前状态: AI 优化已关闭, 翻译目标: 未设置, 处理方式: 服务端');
    expect(screen.getByText('请选择语言')).toBeTruthy();
  });
});

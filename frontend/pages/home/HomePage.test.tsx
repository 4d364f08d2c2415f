import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import globalCss from '../../shell/styles/global.css?raw';
import { i18n } from '../../shell/i18n';
import { APP_SETTINGS_KEY, STYLE_SETTINGS_KEY } from '../../shell/settings/appSettings';
import { installFakeBridge } from '../../test/fakeBridge';
import { renderWithProviders } from '../../test/render';
import type { TranscriptionResult } from '../../pipeline/transcribeRecording';
import { HomePage, type HomePageProps } from './HomePage';
import { durationText, resultCardProps, resultLineParts, statusView, type HomeSttStatus } from './homeView';

// Each case renders the whole page; a loaded machine needs more than the default.
vi.setConfig({ testTimeout: 30_000 });

const playStartSound = vi.hoisted(() => vi.fn(() => Promise.resolve()));
vi.mock('../../pipeline/audioFeedback', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../pipeline/audioFeedback')>()),
  playStartSound,
}));

beforeEach(() => {
  playStartSound.mockClear();
  Object.defineProperty(navigator, 'clipboard', { value: { writeText: vi.fn(() => Promise.resolve()) }, configurable: true });
});
afterEach(() => {
  vi.useRealTimers();
});

const t = i18n.t.bind(i18n);

function props(over: Partial<HomePageProps> = {}): HomePageProps {
  return {
    sttStatus: { status: 'ready', ready: true, init_state: null },
    isRecording: false,
    isTranscribing: false,
    transcribeResult: null,
    aiText: '',
    aiError: null,
    aiProcessing: false,
    localAiLatencyMs: null,
    aiFailure: null,
    aiRetrying: false,
    onClearAIError: vi.fn(),
    onRetryAi: vi.fn(),
    onToggleRecording: vi.fn(() => Promise.resolve()),
    onCancelRecording: vi.fn(() => Promise.resolve()),
    onFoldToFloat: vi.fn(),
    hotwordsInput: '',
    onHotwordsChange: vi.fn(),
    onGoToPromptSettings: vi.fn(),
    onGoToIndustrySettings: vi.fn(),
    ...over,
  };
}

function renderHome(over: Partial<HomePageProps> = {}, storage: Record<string, unknown> = {}, locale?: string) {
  const p = props(over);
  const view = renderWithProviders(<HomePage {...p} />, { storage, ...(locale ? { locale } : {}) });
  return { p, view, rerender: (next: Partial<HomePageProps>) => view.rerender(<HomePage {...p} {...next} />) };
}

const storedSettings = () => JSON.parse(window.localStorage.getItem(APP_SETTINGS_KEY)!);
const storedStyle = () => JSON.parse(window.localStorage.getItem(STYLE_SETTINGS_KEY)!);
const hintLine = () => screen.getByTestId('hint-line').textContent;
const transcript = () => screen.getByTestId('transcript-box');
/** The QuickToggle or split control whose pill reads `text` at its start. */
const toggleStartingWith = (text: string) =>
  screen.getAllByRole('button').find((b) => b.textContent!.startsWith(text))!.parentElement as HTMLElement;

const RESULT: TranscriptionResult = { text: '你好世界', optimized_text: '你好，世界。', latency_ms: 1234, duration_ms: 3600 };

describe('the status pill', () => {
  it.each<[string, HomeSttStatus | null, string, string]>([
    ['absent', null, '检查中(索瓦云端)', 'var(--warning)'],
    ['init error', { status: 'disconnected', ready: false, init_state: { initializing: false, stage: 'disconnected', progress: 0, error: '连接超时（5秒）' } }, '连接失败(索瓦云端)', 'var(--error)'],
    ['an error beside a ready flag', { status: 'ready', ready: true, init_state: { initializing: false, stage: 'x', progress: 0, error: 'boom' } }, '连接失败(索瓦云端)', 'var(--error)'],
    ['ready', { status: 'ready', ready: true, init_state: null }, '已连接(索瓦云端)', 'var(--success)'],
    ['connected without a ready model', { status: 'ready', ready: false, init_state: null }, '连接中(索瓦云端)', 'var(--warning)'],
    ['disconnected without an error text', { status: 'disconnected', ready: false, init_state: { initializing: false, stage: 'disconnected', progress: 0, error: null } }, '连接中(索瓦云端)', 'var(--warning)'],
  ])('%s', (_, sttStatus, text, color) => {
    expect(statusView(sttStatus, t)).toEqual({ text, color });
    installFakeBridge();
    renderHome({ sttStatus });
    const pill = screen.getByTestId('home-status');
    expect(pill.textContent).toBe(`状态：${text}`);
    expect((pill.firstElementChild as HTMLElement).style.background).toBe(color);
  });
});

describe('the hotkey hint', () => {
  it.each<[string, string | null, string]>([
    ['F11', 'F11', '双击 F11 开始录音'],
    ['F12', 'F12', '双击 F12 开始录音'],
    ['F13', 'F13', '按 F13 开始录音'],
    ['Ctrl+Alt+R', 'Ctrl+Alt+R', '按 Ctrl+Alt+R 开始录音'],
    ['the not-set text', '未设置', '按 未设置 开始录音'],
    ['no row', null, '双击 F11 开始录音'],
    ['an empty value', '', '双击 F11 开始录音'],
  ])('stored %s', async (_, stored, hint) => {
    const bridge = installFakeBridge({ get_setting: stored });
    renderHome();
    await waitFor(() => expect(hintLine()).toBe(hint));
    expect(bridge.callsOf('get_setting')).toEqual([{ key: 'hotkey_recording' }]);
  });

  it('keeps F11 when the read fails, and reads afresh on every visit', async () => {
    const bridge = installFakeBridge();
    bridge.fail('get_setting', 'database is locked');
    const first = renderHome();
    await waitFor(() => expect(bridge.callsOf('get_setting')).toHaveLength(1));
    await act(async () => {});
    expect(hintLine()).toBe('双击 F11 开始录音');
    first.view.unmount();

    bridge.answer('get_setting', 'Ctrl+Shift+R');
    renderHome();
    await waitFor(() => expect(hintLine()).toBe('按 Ctrl+Shift+R 开始录音'));
  });

  it('drops an answer that arrives after the page was left', async () => {
    let answer: (v: string) => void = () => {};
    installFakeBridge({ get_setting: () => new Promise<string>((r) => (answer = r)) });
    const error = vi.spyOn(console, 'error');
    const { view } = renderHome();
    view.unmount();
    await act(async () => answer('F12'));
    expect(error).not.toHaveBeenCalled();
  });
});

describe('recording controls', () => {
  it('Escape cancels only while recording, and suppresses the key only then', () => {
    installFakeBridge();
    const { p, rerender } = renderHome();
    const idle = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
    window.dispatchEvent(idle);
    expect(p.onCancelRecording).not.toHaveBeenCalled();
    expect(idle.defaultPrevented).toBe(false);

    rerender({ isRecording: true });
    expect(hintLine()).toBe('点击停止 · ESC 取消');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
    const esc = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
    window.dispatchEvent(esc);
    expect(p.onCancelRecording).toHaveBeenCalledTimes(1);
    expect(esc.defaultPrevented).toBe(true);

    rerender({ isRecording: false });
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(p.onCancelRecording).toHaveBeenCalledTimes(1);
  });

  it('Escape while recording does nothing without a cancel handler', () => {
    installFakeBridge();
    renderHome({ isRecording: true, onCancelRecording: undefined });
    const esc = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
    window.dispatchEvent(esc);
    expect(esc.defaultPrevented).toBe(false);
    expect(screen.queryByTitle('取消录音 (ESC)')).toBeNull();
  });

  it('the orb toggles, the cancel button shows only while recording, the fold button when given', async () => {
    installFakeBridge();
    const user = userEvent.setup();
    const { p, rerender } = renderHome();
    expect(screen.queryByTitle('取消录音 (ESC)')).toBeNull();
    await user.click(screen.getByRole('button', { name: '开始录音' }));
    expect(p.onToggleRecording).toHaveBeenCalledTimes(1);

    rerender({ isRecording: true, isTranscribing: false });
    await user.click(screen.getByTitle('取消录音 (ESC)'));
    expect(p.onCancelRecording).toHaveBeenCalledTimes(1);
    await user.click(screen.getByRole('button', { name: '停止录音' }));
    expect(p.onToggleRecording).toHaveBeenCalledTimes(2);
    await user.click(screen.getByTitle('收起到浮动窗'));
    expect(p.onFoldToFloat).toHaveBeenCalledTimes(1);

    // The orb stays live during a transcription: the toggle handler decides.
    rerender({ isRecording: false, isTranscribing: true });
    await user.click(screen.getByRole('button', { name: '开始录音' }));
    expect(p.onToggleRecording).toHaveBeenCalledTimes(3);

    rerender({ onFoldToFloat: undefined });
    expect(screen.queryByTitle('收起到浮动窗')).toBeNull();
  });

  it('hands the hotwords text and its links to the owner', async () => {
    installFakeBridge();
    const user = userEvent.setup();
    const { p } = renderHome({ hotwordsInput: '张三' });
    expect((screen.getByRole('textbox') as HTMLTextAreaElement).value).toBe('张三');
    expect(screen.getByTestId('hotwords-counter').textContent).toBe('2/500');
    fireEvent.change(screen.getByRole('textbox'), { target: { value: '张三,李四' } });
    expect(p.onHotwordsChange).toHaveBeenCalledWith('张三,李四');
    await user.click(screen.getByText('行业词汇'));
    await user.click(screen.getByText('提示增强'));
    expect(p.onGoToIndustrySettings).toHaveBeenCalledTimes(1);
    expect(p.onGoToPromptSettings).toHaveBeenCalledTimes(1);
  });
});

describe('the transcript card', () => {
  it.each<[string, Partial<HomePageProps>, string]>([
    ['recording hides an earlier result', { isRecording: true, isTranscribing: true, transcribeResult: RESULT }, '正在聆听…'],
    ['transcribing', { isTranscribing: true, aiProcessing: true }, '正在转写…'],
    ['the local AI step', { aiProcessing: true, transcribeResult: RESULT }, '正在优化…'],
    ['no result', {}, '点击上方开始说话...'],
    ['a result with empty text', { transcribeResult: { ...RESULT, text: '' } }, '点击上方开始说话...'],
  ])('%s', (_, over, text) => {
    installFakeBridge();
    renderHome(over);
    expect(transcript().textContent).toBe(text);
  });

  it('shows the result card and the result line for a result', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 2, 5, 9, 5, 30));
    installFakeBridge();
    renderHome({ transcribeResult: { text: '你好世界', latency_ms: 999, duration_ms: 400 } });
    expect(screen.getByText('转写结果')).toBeTruthy();
    expect(screen.getByTestId('result-line').textContent).toBe('09:05 · 语音 0秒 · 转录 999ms');
  });

  it('takes the time again when the result or the AI latency changes, not when the language does', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 2, 5, 9, 5));
    installFakeBridge();
    const { rerender } = renderHome({ transcribeResult: RESULT });
    expect(screen.getByTestId('result-line').textContent).toBe('09:05 · 语音 4秒 · 转录 1.2s');

    vi.setSystemTime(new Date(2026, 2, 5, 9, 7));
    await act(async () => i18n.changeLanguage('en-US'));
    expect(screen.getByTestId('result-line').textContent).toBe('09:05 · Voice 4s · Transcribe 1.2s');

    rerender({ transcribeResult: RESULT, localAiLatencyMs: 850 });
    expect(screen.getByTestId('result-line').textContent).toBe('09:07 · Voice 4s · Transcribe 1.2s · AI 850ms');
  });
});

describe('the result line', () => {
  const at = new Date(2026, 0, 1, 23, 59);
  it.each<[string, TranscriptionResult, number | null, string]>([
    ['recognition under a second', { text: 'x', latency_ms: 999, duration_ms: 0 }, null, '23:59 · 转录 999ms'],
    ['recognition over a second', { text: 'x', latency_ms: 1234, duration_ms: 0 }, null, '23:59 · 转录 1.2s'],
    ['short speech', { text: 'x', latency_ms: 0, duration_ms: 400 }, null, '23:59 · 语音 0秒'],
    ['the cloud AI time wins', { text: 'x', latency_ms: 0, duration_ms: 2500, ai_latency_ms: 2049 }, 300, '23:59 · 语音 3秒 · AI 2.0s'],
    ['the local AI time', { text: 'x', latency_ms: 0, duration_ms: 0, ai_latency_ms: 0 }, 300, '23:59'.concat(' · AI 300ms')],
  ])('%s', (_, result, local, line) => {
    expect(resultLineParts(at, result, local, t).join(' · ')).toBe(line);
  });

  it.each([
    [0, '0ms'],
    [999, '999ms'],
    [999.4, '999ms'],
    [1000, '1.0s'],
    [1234, '1.2s'],
    [61_250, '61.3s'],
  ])('%s ms reads %s', (ms, text) => {
    expect(durationText(ms)).toBe(text);
  });
});

describe('the result card inputs', () => {
  const failure = { rawText: '你好世界', errorCode: 'AI_ERROR', errorMessage: 'upstream' };
  it.each([
    [
      'translate with an optimised text',
      { aiText: 'Hello world', enableTranslate: true, enableAIOptimize: false, showBilingual: true, aiFailure: null, result: RESULT },
      { content: 'Hello world', optimizedText: '你好，世界。', originalText: '你好世界', title: '翻译结果', statusColor: '#10b981', enableBilingualCopy: true },
    ],
    [
      'translate with "无" as the optimised text',
      { aiText: 'Hello world', enableTranslate: true, enableAIOptimize: true, showBilingual: false, aiFailure: null, result: { ...RESULT, optimized_text: '无' } },
      { content: 'Hello world', optimizedText: undefined, originalText: '你好世界', title: '翻译结果', statusColor: '#10b981', enableBilingualCopy: false },
    ],
    [
      'translate with a blank optimised text',
      { aiText: 'Hello', enableTranslate: true, enableAIOptimize: false, showBilingual: false, aiFailure: null, result: { ...RESULT, optimized_text: ' \n' } },
      { optimizedText: undefined, originalText: '你好世界' },
    ],
    [
      'optimise',
      { aiText: '你好，世界。', enableTranslate: false, enableAIOptimize: true, showBilingual: true, aiFailure: null, result: RESULT },
      { content: '你好，世界。', optimizedText: undefined, originalText: '你好世界', title: 'AI 优化', statusColor: '#10b981', enableBilingualCopy: false },
    ],
    [
      'a failed cloud step',
      { aiText: '你好世界', enableTranslate: true, enableAIOptimize: true, showBilingual: true, aiFailure: failure, result: RESULT },
      { content: '你好世界', optimizedText: undefined, originalText: undefined, title: '转写结果', statusColor: '#ef4444' },
    ],
    [
      'no post-processing',
      { aiText: '', enableTranslate: false, enableAIOptimize: true, showBilingual: false, aiFailure: null, result: RESULT },
      { content: '你好世界', optimizedText: undefined, originalText: undefined, title: '转写结果', statusColor: '#3b82f6' },
    ],
  ])('%s', (_, inputs, expected) => {
    expect(resultCardProps(inputs, t)).toMatchObject({ originalLabel: '当前原文', ...expected });
  });
});

describe('the AI error strip', () => {
  it('after a failed cloud step offers a retry and the card shows the raw text alone in red', async () => {
    installFakeBridge();
    const user = userEvent.setup();
    const { p, rerender } = renderHome(
      {
        transcribeResult: RESULT,
        aiText: '你好世界',
        aiError: 'AI 限流，建议 30秒后重试',
        aiFailure: { rawText: '你好世界', isRateLimited: true, retryAfterSeconds: 30 },
      },
      { [APP_SETTINGS_KEY]: { enableTranslate: true } },
    );
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toContain('AI 处理失败: AI 限流，建议 30秒后重试');
    await user.click(screen.getByRole('button', { name: '重试 AI' }));
    expect(p.onRetryAi).toHaveBeenCalledTimes(1);
    expect(screen.getByText('转写结果')).toBeTruthy();
    expect(document.querySelector('[data-box="original"]')).toBeNull();
    expect(document.querySelector('[data-box="optimized"]')).toBeNull();
    expect(screen.getByTestId('result-status').style.background).toBe('rgb(239, 68, 68)');

    rerender({ aiRetrying: true });
    const retrying = screen.getByRole('button', { name: '重试中...' }) as HTMLButtonElement;
    expect(retrying.disabled).toBe(true);

    await user.click(screen.getByRole('button', { name: 'close' }));
    expect(p.onClearAIError).toHaveBeenCalledTimes(1);
  });

  it('after a failed local step shows no retry; without an error there is no strip', () => {
    installFakeBridge();
    const { rerender } = renderHome({ aiError: '未选择服务商，请先到“设置-大模型”选择并保存配置' });
    expect(screen.getByRole('alert').textContent).toContain('AI 处理失败: 未选择服务商');
    expect(screen.queryByRole('button', { name: '重试 AI' })).toBeNull();
    rerender({ aiError: null });
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the quick switches', () => {
  it('choosing a sound style while sound is off switches it on and previews the tone', async () => {
    installFakeBridge();
    renderHome({}, { [APP_SETTINGS_KEY]: { enableSoundFeedback: false } });
    const toggle = toggleStartingWith('🔊 太空');
    fireEvent.mouseEnter(toggle);
    fireEvent.click(screen.getByRole('menuitem', { name: '气泡' }));
    expect(storedSettings()).toMatchObject({ enableSoundFeedback: true, soundFeedbackStyle: 'bubble' });
    expect(playStartSound).toHaveBeenCalledWith('bubble');
    expect(toggleStartingWith('🔊 气泡')).toBeTruthy();
  });

  it('an unknown sound style reads 太空 and highlights no entry', () => {
    installFakeBridge();
    renderHome({}, { [APP_SETTINGS_KEY]: { soundFeedbackStyle: 'chime' } });
    fireEvent.mouseEnter(toggleStartingWith('🔊 太空'));
    expect(screen.getAllByRole('menuitem').filter((i) => i.className.includes('selected'))).toHaveLength(0);
  });

  it('choosing a scene while AI is off stores the preset and switches optimisation on', () => {
    installFakeBridge();
    renderHome();
    fireEvent.mouseEnter(toggleStartingWith('场景: 标准'));
    fireEvent.click(screen.getByRole('menuitem', { name: '工作' }));
    expect(storedStyle().preset).toBe('minutes');
    expect(storedSettings().enableAIOptimize).toBe(true);
    expect(toggleStartingWith('场景: 工作')).toBeTruthy();
    expect(playStartSound).not.toHaveBeenCalled();
  });

  it('with translation on and optimisation off: the scene click writes off, the AI button reads on and flips the flag', async () => {
    installFakeBridge();
    const user = userEvent.setup();
    renderHome({}, { [APP_SETTINGS_KEY]: { enableTranslate: true, enableAIOptimize: false } });
    await user.click(screen.getByRole('button', { name: /^场景: 标准/ }));
    expect(storedSettings()).toMatchObject({ enableAIOptimize: false, enableTranslate: true });

    const ai = screen.getByRole('button', { name: 'AI优化: 开' });
    expect(ai.dataset.variant).toBe('primary');
    await user.click(ai);
    expect(storedSettings().enableAIOptimize).toBe(true);
    await user.click(screen.getByRole('button', { name: 'AI优化: 开' }));
    expect(storedSettings().enableAIOptimize).toBe(false);
  });

  it('choosing a translation target while translation is off stores it, adds it to the history and switches translation on', () => {
    installFakeBridge();
    renderHome({}, { [APP_SETTINGS_KEY]: { translateHistory: ['日语', '英语', '法语'] } });
    const translate = toggleStartingWith('翻译: 关');
    fireEvent.mouseEnter(translate);
    // A history entry equal to a fixed name is listed once.
    expect(screen.getAllByRole('menuitem').map((i) => i.textContent)).toEqual(['汉语', '英语', '日语', '法语']);
    fireEvent.click(screen.getByRole('menuitem', { name: '法语' }));
    expect(storedSettings()).toMatchObject({ translateTarget: '法语', enableTranslate: true, translateHistory: ['法语', '日语', '英语'] });
    expect(toggleStartingWith('翻译: 法语')).toBeTruthy();

    fireEvent.mouseEnter(toggleStartingWith('翻译: 法语'));
    fireEvent.click(screen.getByRole('menuitem', { name: '汉语' }));
    expect(storedSettings()).toMatchObject({ translateTarget: '汉语', translateHistory: ['法语', '日语', '英语'] });
  });

  it('the mode menu opens when pointed at, chooses local and closes; leaving closes it at once', async () => {
    installFakeBridge();
    renderHome();
    const half = screen.getByRole('button', { name: /^服务端/ });
    expect(half.style.color).toBe('var(--cloud-mode-text)');
    fireEvent.mouseEnter(half);
    const items = screen.getAllByRole('menuitem');
    expect(items.map((i) => [i.textContent, i.className.includes('selected')])).toEqual([
      ['服务端', true],
      ['客户端', false],
    ]);
    fireEvent.click(items[1]!);
    expect(storedSettings().aiProcessMode).toBe('local');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(screen.getByRole('button', { name: /^客户端/ }).style.color).toBe('var(--local-mode-text)');

    fireEvent.click(screen.getByRole('button', { name: /^客户端/ }));
    expect(screen.getByRole('menu')).toBeTruthy();
    fireEvent.mouseLeave(screen.getByTestId('ai-mode-switch'));
    expect(screen.queryByRole('menu')).toBeNull();
  });
});

describe('texts and theme', () => {
  /** Every visible text and tooltip of the page, with its menus open. */
  function allText(container: HTMLElement): string {
    for (const el of container.querySelectorAll('.switches > *')) fireEvent.mouseEnter(el);
    fireEvent.mouseEnter(screen.getByRole('button', { name: /^(服务端|Cloud)/ }));
    const titles = [...container.querySelectorAll('[title],[aria-label],[placeholder]')].map((e) =>
      ['title', 'aria-label', 'placeholder'].map((a) => e.getAttribute(a) ?? '').join(' '),
    );
    return `${container.textContent} ${titles.join(' ')}`;
  }

  it.each(['zh-CN', 'en-US'])('in %s, idle and with a result, no raw text key shows', async (locale) => {
    installFakeBridge({ get_setting: 'F11' });
    const { view, rerender } = renderHome({}, {}, locale);
    await waitFor(() => expect(hintLine()).toContain('F11'));
    expect(allText(view.container)).not.toMatch(/\b(home|keywords)\.[A-Za-z]/);
    rerender({ transcribeResult: RESULT, aiText: 'Hello', aiError: 'x', aiFailure: { rawText: 'x' } });
    expect(allText(view.container)).not.toMatch(/\b(home|keywords)\.[A-Za-z]/);
    if (locale === 'en-US') expect(view.container.textContent).toContain('Double-press F11 to record');
  });

  it('every theme variable the page reads without a fallback is set by the style sheet for every skin', () => {
    installFakeBridge();
    const { view, rerender } = renderHome({ isRecording: true });
    allText(view.container);
    rerender({ transcribeResult: RESULT, aiText: 'Hello', aiError: 'x', aiFailure: { rawText: 'x' } });
    allText(view.container);

    const css = [
      ...[...document.querySelectorAll('style')].map((s) => s.textContent),
      ...[...document.querySelectorAll<HTMLElement>('[style]')].map((e) => e.getAttribute('style')),
    ].join('\n');
    const read = new Set([...css.matchAll(/var\(\s*(--[\w-]+)\s*\)/g)].map((m) => m[1]!));
    // The skins are :root[data-skin=...] rules, so what the plain :root block sets, every skin has.
    const rootBlock = globalCss.match(/:root\s*\{([^}]*)\}/)![1]!;
    const defined = new Set([...rootBlock.matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]!));
    expect(read.size).toBeGreaterThan(10);
    expect([...read].filter((v) => !defined.has(v))).toEqual([]);
  });
});

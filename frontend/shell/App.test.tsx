import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { App } from './App';
import { renderWithProviders } from '../test/render';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { APP_SETTINGS_KEY, STYLE_SETTINGS_KEY } from './settings/appSettings';
import { AppEvents, eventBus } from './eventBus';
import { TEMP_KEYWORDS_KEY } from './app/startupSteps';
import { USER_NOTES_KEY } from '../pages/settings/userNotes';
import { useRecorder, type RecorderOptions, type RecorderResult } from '../pipeline/useRecorder';
import { useSTT, type UseSttResult } from '../pipeline/useSTT';
import { useTranscriptionHandler, type TranscriptionHandlerOptions, type TranscriptionHandlerState } from '../pipeline/useTranscriptionHandler';
import { preloadMicrophone, releaseMicrophone } from '../pipeline/capture';
import * as tones from '../pipeline/audioFeedback';

// The whole window renders in every test; a loaded machine needs room.
vi.setConfig({ testTimeout: 30_000 });

// The pipeline's hooks are replaced by stand-ins the tests steer; the rest of the page is real.
vi.mock('../pipeline/useRecorder', () => ({ useRecorder: vi.fn() }));
vi.mock('../pipeline/useSTT', () => ({ useSTT: vi.fn() }));
vi.mock('../pipeline/useTranscriptionHandler', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  useTranscriptionHandler: vi.fn(),
}));
vi.mock('../pipeline/capture', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  preloadMicrophone: vi.fn(),
  releaseMicrophone: vi.fn(),
}));

let recorder: RecorderResult;
let stt: UseSttResult;
let handler: TranscriptionHandlerState;

beforeEach(() => {
  vi.mocked(preloadMicrophone).mockClear();
  vi.mocked(releaseMicrophone).mockClear();
  recorder = {
    isRecording: false,
    recordingElapsedMs: 0,
    isTranscribing: false,
    transcribeResult: null,
    startRecording: vi.fn(async () => {}),
    stopRecording: vi.fn(async () => {}),
    cancelRecording: vi.fn(async () => {}),
    toggleRecording: vi.fn(async () => {}),
    clearResult: vi.fn(),
  };
  stt = {
    status: { connected: true, serverUrl: 'http://127.0.0.1:1', readyModels: ['m'], availableModels: [] },
    isLoading: false,
    error: null,
    checkStatus: vi.fn(async () => true),
    refreshStatus: vi.fn(async () => true),
    logs: [],
    addLog: vi.fn(),
    clearLogs: vi.fn(),
  };
  handler = {
    aiText: '',
    aiError: null,
    aiProcessing: false,
    localAiLatencyMs: null,
    aiFailure: null,
    clearAiError: vi.fn(),
    handleTranscribeComplete: vi.fn(async () => {}),
  };
  vi.mocked(useRecorder).mockImplementation(() => recorder);
  vi.mocked(useSTT).mockImplementation(() => stt);
  vi.mocked(useTranscriptionHandler).mockImplementation(() => handler);
});

const recorderOptions = (): RecorderOptions => vi.mocked(useRecorder).mock.lastCall![0]!;
const handlerOptions = (): TranscriptionHandlerOptions => vi.mocked(useTranscriptionHandler).mock.lastCall![0];

async function renderApp(storage: Record<string, unknown> = {}): Promise<FakeBridge> {
  const bridge = installFakeBridge({ 'plugin:app|version': '2.9.1', delete_transcriptions_before_days: 0 });
  renderWithProviders(<App />, { storage });
  await act(async () => {});
  return bridge;
}

function pressF11Twice(bridge: FakeBridge) {
  const perf = vi.spyOn(performance, 'now');
  perf.mockReturnValue(100_000);
  act(() => bridge.emit('hotkey-triggered', { action: 'toggle_recording', shortcut: 'F11' }));
  perf.mockReturnValue(100_150);
  act(() => bridge.emit('hotkey-triggered', { action: 'toggle_recording', shortcut: 'F11' }));
  perf.mockRestore();
}

const sidebar = () => within(screen.getByTestId('sidebar'));

describe('the main window root', () => {
  it('a double F11 reaches the recorder through the recording toggle', async () => {
    const bridge = await renderApp();
    pressF11Twice(bridge);
    await act(async () => {});
    expect(recorder.toggleRecording).toHaveBeenCalledTimes(1);
    expect(stt.refreshStatus).not.toHaveBeenCalled();
  });

  it.each<[string, () => void]>([
    ['while a transcription runs', () => (recorder.isTranscribing = true)],
    ['while the AI step runs', () => (handler.aiProcessing = true)],
  ])('the hotkey is refused %s', async (_name, makeBusy) => {
    makeBusy();
    const bridge = await renderApp();
    pressF11Twice(bridge);
    await act(async () => {});
    expect(recorder.toggleRecording).not.toHaveBeenCalled();
  });

  it('a hotkey start while the server is unknown checks it first and refuses when it stays away', async () => {
    stt.status = null;
    vi.mocked(stt.refreshStatus).mockResolvedValue(false);
    const tone = vi.spyOn(tones, 'playConnectionFailedSound').mockResolvedValue();
    const bridge = await renderApp();
    pressF11Twice(bridge);
    await waitFor(() => expect(screen.getByText('无法开始录音：服务器未连接')).toBeTruthy());
    expect(stt.refreshStatus).toHaveBeenCalledTimes(1);
    expect(tone).toHaveBeenCalledTimes(1);
    expect(recorder.toggleRecording).not.toHaveBeenCalled();
  });

  it('gives the recorder and the handler the settings, the hotwords and the cloud AI context', async () => {
    await renderApp({
      [APP_SETTINGS_KEY]: { enableStreamMode: true, enableAIOptimize: true, aiProcessMode: 'cloud', autoPasteDelay: 700, asrLanguage: 'en' },
      [STYLE_SETTINGS_KEY]: { preset: 'qna' },
      [TEMP_KEYWORDS_KEY]: 'Sorvanel',
      [USER_NOTES_KEY]: [{ id: '1', content: '保留英文', enabled: true, createdAt: 1 }],
    });
    expect(recorderOptions()).toMatchObject({
      enableStreamMode: true,
      enableAIOptimize: true,
      aiProcessMode: 'cloud',
      asrLanguage: 'en',
      enableMicPreload: false,
      style: 'qa',
      industries: undefined,
      userNotes: '保留英文',
      hotwordsInput: 'Sorvanel',
      onTranscribeComplete: handler.handleTranscribeComplete,
    });
    expect(handlerOptions()).toMatchObject({ enableAIOptimize: true, aiProcessMode: 'cloud', autoPasteDelay: 700, stylePreset: 'qna' });

    // The recorder's notices become toasts; its errors go to the connection log.
    act(() => recorderOptions().onNotice!('warning', '流式模式不可用，已回退到普通模式'));
    expect(screen.getByText('流式模式不可用，已回退到普通模式')).toBeTruthy();
    recorderOptions().onError!('麦克风不可用');
    expect(stt.addLog).toHaveBeenCalledWith('错误: 麦克风不可用');

    // Changed notes reach the context once the bus says so.
    window.localStorage.setItem(USER_NOTES_KEY, JSON.stringify([{ id: '2', content: '新备注', enabled: true, createdAt: 2 }]));
    act(() => eventBus.emit(AppEvents.USER_NOTES_CHANGED));
    expect(recorderOptions().userNotes).toBe('新备注');
  });

  it('cleans the history of entries older than 30 days at start, and none when switched off', async () => {
    let bridge = await renderApp();
    expect(bridge.callsOf('delete_transcriptions_before_days')).toEqual([{ days: 30 }]);
    cleanup();
    bridge = await renderApp({ sorvanel_auto_clean_days: 'off' });
    expect(bridge.callsOf('delete_transcriptions_before_days')).toEqual([]);
  });

  it('pre-warms the microphone at start and follows the setting', async () => {
    await renderApp();
    expect(vi.mocked(preloadMicrophone).mock.calls).toEqual([[false]]);
    fireEvent.click(sidebar().getByText('设置'));
    fireEvent.click(sidebar().getByText('热键设置'));
    fireEvent.click(await screen.findByText('麦克风持续预热（推荐）'));
    expect(vi.mocked(preloadMicrophone).mock.calls).toEqual([[false], [true]]);
    fireEvent.click(screen.getByText('麦克风持续预热（推荐）'));
    expect(releaseMicrophone).toHaveBeenCalledTimes(1);
  });

  it('keeps the history area mounted once visited, and checks the server on coming back home', async () => {
    await renderApp();
    expect(screen.queryByTestId('history-wrapper')).toBeNull();
    fireEvent.click(sidebar().getByText('转录历史'));
    const wrapper = screen.getByTestId('history-wrapper');
    expect(wrapper.style.display).toBe('contents');
    const page = wrapper.firstElementChild;
    expect(page).not.toBeNull();
    fireEvent.click(sidebar().getByText('文件转录'));
    expect(screen.getByTestId('history-wrapper')).toBe(wrapper);
    expect(wrapper.style.display).toBe('none');
    fireEvent.click(sidebar().getByText('转录历史'));
    expect(wrapper.firstElementChild).toBe(page); // the same page instance, its state intact
    fireEvent.click(sidebar().getByText('文件转录'));
    expect(stt.refreshStatus).not.toHaveBeenCalled();
    fireEvent.click(sidebar().getByText('主界面'));
    expect(stt.refreshStatus).toHaveBeenCalledTimes(1);
  });

  it('the settings entry opens on the profile tab and shows each sidebar tab; the help entry shows the help page', async () => {
    const bridge = await renderApp();
    bridge.answer('count_transcriptions', [0, 0]);
    bridge.answer('get_db_size', 0);
    fireEvent.click(sidebar().getByText('设置'));
    expect(screen.getByTestId('settings-page').dataset.tab).toBe('profile');
    expect(screen.getByTestId('profile-settings')).toBeTruthy();
    const tabs: [label: string, shows: () => HTMLElement][] = [
      ['AI 服务', () => screen.getByTestId('llm-settings')],
      ['热键设置', () => screen.getByTestId('hotkey-settings')],
      ['数据管理', () => screen.getByTestId('data-settings')],
      ['提示增强', () => screen.getByTestId('prompt-settings')],
      ['主题管理', () => screen.getByText('界面主题')],
      ['个人设置', () => screen.getByTestId('profile-settings')],
      ['服务节点', () => screen.getByTestId('server-settings')],
    ];
    for (const [label, shows] of tabs) {
      fireEvent.click(sidebar().getByText(label));
      await waitFor(() => expect(shows()).toBeTruthy());
      expect(screen.getAllByTestId('settings-page')).toHaveLength(1);
    }
    fireEvent.click(sidebar().getByText('使用帮助'));
    expect(screen.queryByTestId('settings-page')).toBeNull();
    await waitFor(() => expect(screen.getByTestId('help-version').textContent).toBe('v2.9.1'));
    // Back in the settings, the tab last chosen is shown again.
    fireEvent.click(sidebar().getByText('设置'));
    expect(screen.getByTestId('settings-page').dataset.tab).toBe('server');
  });

  it('a session time-out is shown in the status pill', async () => {
    await renderApp();
    act(() => eventBus.emit(AppEvents.STREAM_SESSION_TIMEOUT));
    expect(screen.getByText('上次对话已超时')).toBeTruthy();
  });

  it('puts the saved skin and font in place before the first frame and shows the window from it', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
    vi.useFakeTimers();
    try {
      const bridge = installFakeBridge({ 'plugin:app|version': '2.9.1', delete_transcriptions_before_days: 0 });
      renderWithProviders(<App />, { storage: { 'sorvanel-skin': 'ink', [APP_SETTINGS_KEY]: { fontPreset: 'kaiti' } } });
      // Nothing has been painted yet: the colours and the font are already the saved ones.
      expect(document.documentElement.getAttribute('data-skin')).toBe('ink');
      expect(document.documentElement.style.getPropertyValue('--font-family')).toContain('KaiTi');
      expect(bridge.callsOf('plugin:window|show')).toHaveLength(0);
      act(() => frames.splice(0).forEach((cb) => cb(0)));
      expect(bridge.callsOf('plugin:window|show')).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows the home page at start, fed by the recorder, the handler and the server check', async () => {
    stt.status = { connected: false, serverUrl: 'http://127.0.0.1:1', readyModels: [], availableModels: [], error: '连接超时（5秒）' };
    recorder.transcribeResult = { text: '你好世界', latency_ms: 999, duration_ms: 2000 };
    handler.aiText = 'Hello world';
    await renderApp({ [APP_SETTINGS_KEY]: { enableTranslate: true } });
    const home = within(screen.getByTestId('home-page'));
    expect(screen.getByTestId('home-status').textContent).toBe('状态：连接失败(索瓦云端)');
    expect(home.getByText('Hello world')).toBeTruthy();
    expect(home.getByText('翻译结果')).toBeTruthy();

    // The orb goes through the recording toggle, which checks the server that is not connected.
    fireEvent.click(home.getByRole('button', { name: '开始录音' }));
    await waitFor(() => expect(stt.refreshStatus).toHaveBeenCalledTimes(1));

    fireEvent.change(home.getByRole('textbox'), { target: { value: '张三' } });
    expect(window.localStorage.getItem(TEMP_KEYWORDS_KEY)).toBe('张三');
    fireEvent.click(home.getByText('提示增强'));
    expect(screen.queryByTestId('home-page')).toBeNull();
  });
});

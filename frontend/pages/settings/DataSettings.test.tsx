import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { renderWithProviders } from '../../test/render';
import { installFakeStore, type FakeStoreBridge } from '../../test/fakeStore';
import type { Answer } from '../../test/fakeBridge';
import { AppEvents, eventBus } from '../../shell/eventBus';
import { APP_SETTINGS_KEY } from '../../shell/settings/appSettings';
import { resetLlmConfigCache } from '../../pipeline/llmConfig';
import { resetServerConfigCache } from '../../pipeline/serverConfig';
import { AUTO_CLEAN_DAYS_KEY } from './dataFigures';
import { reloadPage } from './resetAppData';
import { DataSettings } from './DataSettings';

// jsdom cannot load a page again; the reset's last step is recorded instead.
vi.mock('./resetAppData', async (original) => ({ ...(await original<typeof import('./resetAppData')>()), reloadPage: vi.fn() }));

const DB_PATH = '/home/u/.local/share/sorvanel-cloud/transcriptions.db';
const LOG_DIR = '/home/u/.local/share/com.sorvanel.voiceinput/logs';
const AUDIO_DIR = '/opt/sorvanel/recordings';

/** A command whose calls wait until `release` answers them all. */
function held(value: unknown = null) {
  const waiting: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  return {
    answer: () => new Promise((resolve, reject) => waiting.push({ resolve, reject })),
    release: () => waiting.splice(0).forEach((w) => w.resolve(value)),
    fail: (error: string) => waiting.splice(0).forEach((w) => w.reject(error)),
    get count() {
      return waiting.length;
    },
  };
}

let bridge: FakeStoreBridge;
let saved = 0;
let off: () => void = () => {};

beforeEach(() => {
  vi.mocked(reloadPage).mockClear();
  resetServerConfigCache();
  resetLlmConfigCache();
  saved = 0;
  off = eventBus.on(AppEvents.TRANSCRIPTION_SAVED, () => void (saved += 1));
});
afterEach(() => off());

function show(script: Record<string, Answer> = {}, storage: Record<string, unknown> = {}, locale?: string) {
  bridge = installFakeStore(
    {
      'secure.dat': {
        server_config: { regionId: 'hk', apiKey: 'sk-server', autoSelectRegion: false },
        llm_configs: { deepseek: { apiKey: 'sk-llm', baseUrl: 'https://api.deepseek.com/v1', modelId: 'deepseek-chat' } },
        llm_active: { providerId: 'deepseek', regionId: 'china' },
        other_key: 'kept',
      },
    },
    {
      count_transcriptions: [3, 4_500],
      get_db_size: 40_960,
      get_db_path: DB_PATH,
      get_log_dir: LOG_DIR,
      get_audio_dir: AUDIO_DIR,
      ...script,
    },
  );
  return renderWithProviders(<DataSettings />, { storage, locale });
}

const statsText = () => screen.getByTestId('storage-stats').textContent;
const row = (id: 'db' | 'log' | 'audio') => screen.getByTestId(`path-${id}`);
const rowButtons = (id: 'db' | 'log' | 'audio') => within(row(id)).getAllByRole('button') as HTMLButtonElement[];
const rowPath = (id: 'db' | 'log' | 'audio') => row(id).querySelector('[data-path]')!.textContent;
const dialog = () => screen.queryByRole('dialog');
const confirmButton = () => within(dialog()!).getByText('确认删除').closest('button') as HTMLButtonElement;
const toasts = () => screen.queryAllByRole('status').map((t) => [t.getAttribute('data-toast-type'), t.textContent?.replace(/×$/, '').slice(1)]);
const switches = () =>
  [...screen.getByTestId('auto-clean').querySelectorAll('[data-choice]')].map((c) => [
    c.getAttribute('data-choice'),
    (c.querySelector('input') as HTMLInputElement).checked,
  ]);
const chosen = () => switches().filter(([, on]) => on).map(([c]) => c);
const alertOf = () => {
  const a = screen.getByTestId('auto-clean').parentElement!.querySelector('[role="alert"]')!;
  return [a.getAttribute('data-alert-type'), a.textContent];
};
const clickSwitch = (choice: string) =>
  fireEvent.click(screen.getByTestId('auto-clean').querySelector(`[data-choice="${choice}"] input`)!);

describe('storage figures', () => {
  it.each<[number, number, number, string]>([
    [0, 0, 0, '📊 记录数: 0 条⏱️ 总时长: 0 分钟💾 空间: 0 KB'],
    // Above the 10,000 rows a list would have returned.
    [12_000, 3_599_000, 1_048_575, '📊 记录数: 12000 条⏱️ 总时长: 60 分钟💾 空间: 1024 KB'],
    [12_000, 3_600_000, 1_048_576, '📊 记录数: 12000 条⏱️ 总时长: 1.0 小时💾 空间: 1.0 MB'],
    [2, 5_400_000, 1_572_864, '📊 记录数: 2 条⏱️ 总时长: 1.5 小时💾 空间: 1.5 MB'],
  ])('%i records of %i ms in %i bytes', async (count, ms, bytes, text) => {
    show({ count_transcriptions: [count, ms], get_db_size: bytes });
    await waitFor(() => expect(statsText()).toBe(text));
    expect(bridge.callsOf('count_transcriptions')).toEqual([{ sinceTimestamp: 0 }]);
    expect(bridge.callsOf('list_transcriptions')).toEqual([]);
  });

  it('speaks English', async () => {
    show({ count_transcriptions: [12_000, 3_600_000], get_db_size: 1_048_576 }, {}, 'en-US');
    await waitFor(() => expect(statsText()).toBe('📊 Records: 12000 items⏱️ Duration: 1.0 hours💾 Space: 1.0 MB'));
  });

  it('shows the loading text, then "加载失败" when a call fails, and loads again on "transcription-saved"', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const size = held(2048);
    show({ get_db_size: size.answer });
    expect(statsText()).toBe('加载中...');
    await waitFor(() => expect(size.count).toBe(1));
    act(() => size.fail('无法读取数据库文件'));
    await waitFor(() => expect(statsText()).toBe('加载失败'));
    expect(error).toHaveBeenCalledWith('加载存储统计失败:', '无法读取数据库文件');

    act(() => eventBus.emit(AppEvents.TRANSCRIPTION_SAVED));
    expect(statsText()).toBe('加载中...');
    await waitFor(() => expect(size.count).toBe(1));
    act(() => size.release());
    await waitFor(() => expect(statsText()).toBe('📊 记录数: 3 条⏱️ 总时长: 0 分钟💾 空间: 2 KB'));
  });

  it('of two overlapping loads, the later one is shown even when the earlier answers last', async () => {
    let answers = 0;
    const first = held([5, 0]);
    show({ count_transcriptions: (() => (++answers === 1 ? first.answer() : [6, 0])) as Answer });
    await waitFor(() => expect(first.count).toBe(1));
    act(() => eventBus.emit(AppEvents.TRANSCRIPTION_SAVED));
    await waitFor(() => expect(statsText()).toContain('记录数: 6 条'));
    act(() => first.release());
    await act(async () => {});
    expect(statsText()).toContain('记录数: 6 条');
  });

  it('stops listening when the tab is left', async () => {
    const view = show();
    await waitFor(() => expect(statsText()).toContain('记录数: 3 条'));
    view.unmount();
    eventBus.emit(AppEvents.TRANSCRIPTION_SAVED);
    expect(bridge.callsOf('count_transcriptions')).toHaveLength(1);
  });
});

describe('auto-clean period', () => {
  it.each<[string | null, string[], [string, string]]>([
    [null, ['30'], ['info', '超过 30 天的历史记录将在每次启动时自动清理。']],
    ['7', ['7'], ['info', '超过 7 天的历史记录将在每次启动时自动清理。']],
    ['off', ['off'], ['warning', '自动清理已关闭，历史记录将永久保留。请注意存储空间使用。']],
    // The old label of "off".
    ['关闭', ['off'], ['warning', '自动清理已关闭，历史记录将永久保留。请注意存储空间使用。']],
    // A period the tab does not offer: no switch on, the alert names it.
    ['15', [], ['info', '超过 15 天的历史记录将在每次启动时自动清理。']],
  ])('stored %j: %j on', (stored, on, alert) => {
    show({}, stored === null ? {} : { [AUTO_CLEAN_DAYS_KEY]: stored });
    expect(switches().map(([c]) => c)).toEqual(['off', '7', '30', '90']);
    expect(chosen()).toEqual(on);
    expect(alertOf()).toEqual(alert);
    // Showing the tab stores nothing.
    expect(window.localStorage.getItem(AUTO_CLEAN_DAYS_KEY)).toBe(stored);
  });

  it('a click stores its period at once, also on the switch that is already on', () => {
    show({}, { [AUTO_CLEAN_DAYS_KEY]: '关闭' });
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    const writes = () => setItem.mock.calls.filter(([k]) => k === AUTO_CLEAN_DAYS_KEY).map(([, v]) => v);
    clickSwitch('off');
    expect([chosen(), writes()]).toEqual([['off'], ['off']]);
    clickSwitch('90');
    expect([chosen(), writes()]).toEqual([['90'], ['off', '90']]);
    expect(alertOf()).toEqual(['info', '超过 90 天的历史记录将在每次启动时自动清理。']);
    clickSwitch('90');
    expect([chosen(), writes()]).toEqual([['90'], ['off', '90', '90']]);
  });

  it('labels the switches in English', () => {
    show({}, {}, 'en-US');
    const labels = [...screen.getByTestId('auto-clean').querySelectorAll('label')].map((l) => l.textContent);
    expect(labels).toEqual(['Off', '7 days', '30 days', '90 days']);
  });
});

describe('folders', () => {
  it('shows the loading text with disabled buttons until a path arrives; a failed path stays so', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const db = held(DB_PATH);
    show({ get_db_path: db.answer });
    bridge.fail('get_log_dir', '无法获取本地数据目录');
    expect(rowPath('db')).toBe('加载中...');
    expect(rowButtons('db').map((b) => [b.textContent, b.disabled])).toEqual([
      ['打开文件夹', true],
      ['重置', false],
    ]);
    await waitFor(() => expect(rowPath('audio')).toBe(AUDIO_DIR));
    expect(rowButtons('audio').map((b) => b.disabled)).toEqual([false, false]);
    act(() => db.release());
    await waitFor(() => expect(rowPath('db')).toBe(DB_PATH));
    expect(rowButtons('db').map((b) => b.disabled)).toEqual([false, false]);
    expect(rowPath('log')).toBe(LOG_DIR);
  });

  it.each<[string, string]>([
    [DB_PATH, '/home/u/.local/share/sorvanel-cloud'],
    ['C:\\Users\\u\\AppData\\Roaming\\sorvanel-cloud\\transcriptions.db', 'C:\\Users\\u\\AppData\\Roaming\\sorvanel-cloud'],
  ])('"open folder" of the database %j opens %j', async (dbPath, folder) => {
    show({ get_db_path: dbPath });
    await waitFor(() => expect(rowPath('db')).toBe(dbPath));
    fireEvent.click(rowButtons('db')[0]!);
    await waitFor(() => expect(bridge.callsOf('open_folder')).toEqual([{ path: folder }]));
  });

  it('"open folder" of the logs and the recordings opens those folders; a failure is only logged', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    show();
    bridge.fail('open_folder', '文件夹不存在: /x');
    await waitFor(() => expect(rowPath('audio')).toBe(AUDIO_DIR));
    await waitFor(() => expect(rowPath('log')).toBe(LOG_DIR));
    fireEvent.click(rowButtons('log')[0]!);
    fireEvent.click(rowButtons('audio')[0]!);
    await waitFor(() => expect(error).toHaveBeenCalledTimes(2));
    expect(bridge.callsOf('open_folder')).toEqual([{ path: LOG_DIR }, { path: AUDIO_DIR }]);
    expect(error).toHaveBeenCalledWith('打开文件夹失败:', '文件夹不存在: /x');
    expect(toasts()).toEqual([]);
  });

  it('the save-recordings switch shows and flips the setting', async () => {
    show({}, { [APP_SETTINGS_KEY]: { saveAudioSegments: true } });
    const input = () => screen.getByTestId('save-audio-switch').querySelector('input') as HTMLInputElement;
    const stored = () => JSON.parse(window.localStorage.getItem(APP_SETTINGS_KEY)!).saveAudioSegments;
    expect(input().checked).toBe(true);
    fireEvent.click(input());
    expect([input().checked, stored()]).toEqual([false, false]);
    fireEvent.click(input());
    expect([input().checked, stored()]).toEqual([true, true]);
  });
});

describe('clearing', () => {
  async function openClear(id: 'log' | 'audio') {
    await waitFor(() => expect(rowButtons(id)[1]!.disabled).toBe(false));
    fireEvent.click(rowButtons(id)[1]!);
    return dialog()!;
  }

  it('the dialogs say what they remove', async () => {
    show();
    let d = await openClear('log');
    expect(within(d).getByText('清除日志')).toBeTruthy();
    expect(within(d).getByRole('alert').textContent).toBe('此操作将清除所有日志文件，无法恢复。确定要继续吗？');
    fireEvent.click(within(d).getByText('取消'));
    d = await openClear('audio');
    expect(within(d).getByText('清除录音文件')).toBeTruthy();
    expect(within(d).getByRole('alert').textContent).toBe(
      '此操作将删除录音文件夹中的全部文件（所有保存的录音）。历史记录的文字会保留，但将无法再播放录音。无法恢复，确定要继续吗？',
    );
  });

  it.each<[string, () => void]>([
    ['Cancel', () => fireEvent.click(within(dialog()!).getByText('取消'))],
    ['the close button', () => fireEvent.click(within(dialog()!).getByLabelText('close'))],
    ['the mask', () => fireEvent.click(document.querySelector('.modal-overlay')!)],
    ['Escape', () => fireEvent.keyDown(document, { key: 'Escape' })],
  ])('%s closes the dialog and runs nothing', async (_, close) => {
    show();
    await openClear('audio');
    close();
    expect(dialog()).toBeNull();
    await openClear('log');
    close();
    expect(dialog()).toBeNull();
    expect(bridge.callsOf('clear_audio_files').length + bridge.callsOf('clear_logs').length).toBe(0);
  });

  it('clearing the logs: the command runs once, the dialog closes, nothing else happens', async () => {
    show();
    await openClear('log');
    fireEvent.click(confirmButton());
    await waitFor(() => expect(dialog()).toBeNull());
    expect(bridge.callsOf('clear_logs')).toHaveLength(1);
    expect([saved, toasts()]).toEqual([0, []]);
  });

  it('clearing the recordings: the history is told, and the figures load again', async () => {
    show();
    await waitFor(() => expect(statsText()).toContain('记录数: 3 条'));
    await openClear('audio');
    fireEvent.click(confirmButton());
    await waitFor(() => expect(dialog()).toBeNull());
    expect(bridge.callsOf('clear_audio_files')).toHaveLength(1);
    expect(saved).toBe(1);
    expect(bridge.callsOf('count_transcriptions')).toHaveLength(2);
    expect(toasts()).toEqual([]);
  });

  it.each<['log' | 'audio', string, string]>([
    ['log', 'clear_logs', '清除日志失败：无法获取本地数据目录'],
    ['audio', 'clear_audio_files', '清除录音文件失败：无法获取本地数据目录'],
  ])('clearing the %s: disabled while it runs, a failure shows its error', async (id, cmd, notice) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const clear = held();
    show({ [cmd]: clear.answer });
    await openClear(id);
    fireEvent.click(confirmButton());
    await waitFor(() => expect(confirmButton().disabled).toBe(true));
    fireEvent.click(confirmButton());
    expect(bridge.callsOf(cmd)).toHaveLength(1);
    act(() => clear.fail('无法获取本地数据目录'));
    await waitFor(() => expect(dialog()).toBeNull());
    expect(toasts()).toEqual([['error', notice]]);
    expect(error).toHaveBeenCalledWith(`${id === 'log' ? '清除日志失败:' : '清除录音文件失败:'}`, '无法获取本地数据目录');
    expect(saved).toBe(0);
  });
});

describe('reset', () => {
  const PAGE_STORAGE = {
    [APP_SETTINGS_KEY]: { asrLanguage: 'ja', saveAudioSegments: true },
    [AUTO_CLEAN_DAYS_KEY]: '7',
    'sorvanel-skin': 'ink',
    sorvanel_user_prompt_notes: [{ id: 'n1', content: '保留术语', enabled: true, createdAt: 1 }],
  };

  async function confirmReset() {
    fireEvent.click(rowButtons('db')[1]!);
    const d = dialog()!;
    expect(within(d).getByText('重置数据库')).toBeTruthy();
    fireEvent.click(confirmButton());
  }

  it('after confirmation clears history, recordings and every stored setting, then reloads the page', async () => {
    show({}, PAGE_STORAGE);
    window.sessionStorage.setItem('fileTranscribe_state', '{}');
    await confirmReset();
    await waitFor(() => expect(reloadPage).toHaveBeenCalledTimes(1));
    expect(bridge.calls.map((c) => c.cmd).filter((c) => c.startsWith('clear_'))).toEqual(['clear_transcriptions', 'clear_audio_files']);
    expect(bridge.file('secure.dat').saved).toEqual({ other_key: 'kept' });
    expect(window.localStorage.length).toBe(0);
    expect(window.sessionStorage.length).toBe(0);
    expect(toasts()).toEqual([]);
  });

  it('a failure stops it where it failed, shows the error and does not reload', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    show({}, PAGE_STORAGE);
    bridge.fail('clear_audio_files', '权限不足');
    await confirmReset();
    await waitFor(() => expect(dialog()).toBeNull());
    expect(toasts()).toEqual([['error', '重置失败：权限不足']]);
    expect(bridge.callsOf('clear_transcriptions')).toHaveLength(1);
    expect(bridge.file('secure.dat').ops.filter((op) => op.startsWith('delete'))).toEqual([]);
    expect(window.localStorage.getItem(AUTO_CLEAN_DAYS_KEY)).toBe('7');
    expect(reloadPage).not.toHaveBeenCalled();
    expect(error).toHaveBeenCalledWith('重置失败:', '权限不足');
  });

  it('is disabled while it runs', async () => {
    const clear = held();
    show({ clear_transcriptions: clear.answer });
    await waitFor(() => expect(rowButtons('db')[0]!.disabled).toBe(false));
    await confirmReset();
    await waitFor(() => expect(confirmButton().disabled).toBe(true));
    fireEvent.click(confirmButton());
    act(() => clear.release());
    await waitFor(() => expect(reloadPage).toHaveBeenCalledTimes(1));
    expect(bridge.callsOf('clear_transcriptions')).toHaveLength(1);
  });
});

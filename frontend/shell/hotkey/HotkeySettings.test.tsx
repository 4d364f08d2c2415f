import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { HotkeySettings, parsePasteDelay } from './HotkeySettings';
import { renderWithProviders } from '../../test/render';
import { installFakeBridge } from '../../test/fakeBridge';
import { APP_SETTINGS_KEY } from '../settings/appSettings';
import * as tones from '../../pipeline/audioFeedback';

// A loaded machine can take seconds over a render of the whole tab.
vi.setConfig({ testTimeout: 30_000 });

const HOTKEY_COMMANDS = new Set(['get_setting', 'set_setting', 'register_hotkey', 'unregister_hotkey']);

/**
 * The core's side: stored settings and the registered shortcuts. A shortcut registered twice is
 * refused as the global-shortcut service refuses it.
 */
function fakeCore(stored: Record<string, string> = {}, registered: string[] = ['F11']) {
  const bridge = installFakeBridge();
  const settings = new Map(Object.entries(stored));
  const keys = new Set(registered);
  bridge.answer('get_setting', (a) => settings.get(a.key as string) ?? null);
  bridge.answer('set_setting', (a) => {
    settings.set(a.key as string, a.value as string);
    return null;
  });
  bridge.answer('register_hotkey', (a) => {
    const s = a.shortcut as string;
    if (keys.has(s)) throw `注册热键失败: HotKey already registered: ${s}`;
    keys.add(s);
    return null;
  });
  bridge.answer('unregister_hotkey', (a) => {
    keys.delete(a.shortcut as string);
    return null;
  });
  const commands = () =>
    bridge.calls.filter((c) => HOTKEY_COMMANDS.has(c.cmd) && c.cmd !== 'get_setting').map((c) => [c.cmd, c.args]);
  return { bridge, settings, keys, commands };
}

const row = (id: string) => document.querySelector(`[data-hotkey-row="${id}"]`) as HTMLElement;
const rowValue = (id: string) => within(row(id)).getByTestId('hotkey-value').textContent;
const dialog = () => screen.queryByTestId('hotkey-dialog');
const captureBox = () => screen.getByTestId('hotkey-capture').textContent;
const notice = () => screen.queryByTestId('hotkey-notice');
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

async function renderTab(stored?: Record<string, string>, registered?: string[]) {
  const core = fakeCore(stored, registered);
  renderWithProviders(<HotkeySettings />);
  await waitFor(() => expect(core.bridge.callsOf('get_setting')).toHaveLength(2));
  await settle();
  return core;
}

function openEdit(id: string) {
  fireEvent.click(within(row(id)).getByRole('button', { name: '编辑' }));
  expect(dialog()).not.toBeNull();
}

function press(code: string, key: string, mods: { ctrlKey?: boolean; altKey?: boolean; shiftKey?: boolean } = {}) {
  fireEvent.keyDown(window, { code, key, ...mods });
}

/** Lets the tab's chain of awaited commands run to its end. */
async function settle() {
  for (let i = 0; i < 10; i++) await act(async () => {});
}

async function confirm() {
  fireEvent.click(button('确认'));
  await settle();
}

afterEach(() => {
  vi.useRealTimers();
});

describe('hotkey rows', () => {
  it('a fresh install shows F11 and the floating-window hotkey as not set', async () => {
    const { bridge } = await renderTab();
    expect(bridge.callsOf('get_setting')).toEqual([{ key: 'hotkey_recording' }, { key: 'hotkey_bubble' }]);
    expect(rowValue('hotkey_recording')).toBe('F11');
    expect(rowValue('hotkey_bubble')).toBe('未设置');
  });

  it('shows stored hotkeys, and a stored not-set marker of either language in the current one', async () => {
    await renderTab({ hotkey_recording: 'Ctrl+Alt+R', hotkey_bubble: 'Not Set' });
    expect(rowValue('hotkey_recording')).toBe('Ctrl+Alt+R');
    expect(rowValue('hotkey_bubble')).toBe('未设置');
  });

  it('a failed read shows the default without a message', async () => {
    const bridge = installFakeBridge();
    bridge.fail('get_setting', 'database is locked');
    renderWithProviders(<HotkeySettings />);
    await waitFor(() => expect(bridge.callsOf('get_setting')).toHaveLength(2));
    expect(rowValue('hotkey_recording')).toBe('F11');
    expect(notice()).toBeNull();
  });
});

describe('capturing a combination', () => {
  it.each<[string, [string, string, object?][], string]>([
    ['Ctrl alone leaves the box waiting', [['ControlLeft', 'Control', { ctrlKey: true }]], '等待输入...'],
    ['Ctrl+Alt+R', [['KeyR', 'r', { ctrlKey: true, altKey: true }]], 'Ctrl+Alt+R'],
    [
      'Shift, then Ctrl, then K',
      [
        ['ShiftLeft', 'Shift', { shiftKey: true }],
        ['ControlLeft', 'Control', { shiftKey: true, ctrlKey: true }],
        ['KeyK', 'K', { shiftKey: true, ctrlKey: true }],
      ],
      'Ctrl+Shift+K',
    ],
    ['Enter', [['Enter', 'Enter']], 'Enter'],
    ['a keypad key is ignored and the last combination stays', [['F9', 'F9'], ['Numpad5', '5']], 'F9'],
    ['a lone modifier after a combination keeps it', [['KeyB', 'b', { ctrlKey: true }], ['AltLeft', 'Alt', { altKey: true }]], 'Ctrl+B'],
  ])('%s', async (_name, presses, expected) => {
    const { commands } = await renderTab();
    openEdit('hotkey_recording');
    for (const [code, key, mods] of presses) press(code, key, mods);
    expect(captureBox()).toBe(expected);
    expect(commands()).toEqual([]);
  });

  it('stops listening once the dialog is closed; Cancel and Escape call no command', async () => {
    const { commands } = await renderTab();
    openEdit('hotkey_recording');
    press('KeyR', 'r', { ctrlKey: true });
    fireEvent.click(button('取消'));
    expect(dialog()).toBeNull();
    openEdit('hotkey_recording');
    expect(captureBox()).toBe('等待输入...');
    fireEvent.keyDown(document, { key: 'Escape', code: 'Escape' });
    expect(dialog()).toBeNull();
    expect(commands()).toEqual([]);
  });
});

describe('Confirm and Clear', () => {
  it('a new combination is registered first, stored, and only then the old one let go', async () => {
    const { commands, keys, settings } = await renderTab({ hotkey_recording: 'F11' });
    openEdit('hotkey_recording');
    press('KeyR', 'r', { ctrlKey: true, altKey: true });
    await confirm();
    expect(commands()).toEqual([
      ['register_hotkey', { shortcut: 'Ctrl+Alt+R', action: 'toggle_recording' }],
      ['set_setting', { key: 'hotkey_recording', value: 'Ctrl+Alt+R' }],
      ['unregister_hotkey', { shortcut: 'F11' }],
    ]);
    expect([...keys]).toEqual(['Ctrl+Alt+R']);
    expect(settings.get('hotkey_recording')).toBe('Ctrl+Alt+R');
    expect(rowValue('hotkey_recording')).toBe('Ctrl+Alt+R');
    expect(notice()!.textContent).toBe('热键已更新为 Ctrl+Alt+R，立即生效');
    expect(dialog()).toBeNull();
  });

  it('Confirm with nothing captured keeps the registration and stores the hotkey', async () => {
    const { commands, keys } = await renderTab();
    openEdit('hotkey_recording');
    await confirm();
    expect(commands()).toEqual([['set_setting', { key: 'hotkey_recording', value: 'F11' }]]);
    expect([...keys]).toEqual(['F11']);
    expect(notice()!.textContent).toBe('热键已更新为 F11，立即生效');
  });

  it("a refused combination (another program's, or the other row's) leaves both hotkeys as they were", async () => {
    const { commands, keys } = await renderTab({ hotkey_recording: 'F11', hotkey_bubble: 'Ctrl+B' }, ['F11', 'Ctrl+B']);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    openEdit('hotkey_recording');
    press('KeyB', 'b', { ctrlKey: true });
    await confirm();
    expect(commands()).toEqual([['register_hotkey', { shortcut: 'Ctrl+B', action: 'toggle_recording' }]]);
    expect([...keys].sort()).toEqual(['Ctrl+B', 'F11']);
    expect(notice()!.textContent).toBe('保存失败: 注册热键失败: HotKey already registered: Ctrl+B');
    expect(notice()!.getAttribute('data-type')).toBe('error');
    expect(dialog()).not.toBeNull();
    // The tab's notice is under the dialog's mask: the dialog shows the refusal itself.
    expect(screen.getByTestId('hotkey-dialog-notice').textContent).toBe(notice()!.textContent);
    expect(captureBox()).toBe('Ctrl+B');
    expect(rowValue('hotkey_recording')).toBe('F11');
  });

  it('a failed store takes the new registration back and keeps the old one', async () => {
    const { bridge, commands, keys } = await renderTab();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.fail('set_setting', 'disk I/O error');
    openEdit('hotkey_recording');
    press('F9', 'F9');
    await confirm();
    expect(commands()).toEqual([
      ['register_hotkey', { shortcut: 'F9', action: 'toggle_recording' }],
      ['set_setting', { key: 'hotkey_recording', value: 'F9' }],
      ['unregister_hotkey', { shortcut: 'F9' }],
    ]);
    expect([...keys]).toEqual(['F11']);
    expect(notice()!.textContent).toBe('保存失败: disk I/O error');
    expect(rowValue('hotkey_recording')).toBe('F11');
  });

  it("changing a row that shares its combination with the other row keeps the other row's registration", async () => {
    const { commands, keys } = await renderTab({ hotkey_recording: 'F11', hotkey_bubble: 'F11' });
    openEdit('hotkey_bubble');
    press('F8', 'F8');
    await confirm();
    expect(commands()).toEqual([
      ['register_hotkey', { shortcut: 'F8', action: 'toggle_bubble' }],
      ['set_setting', { key: 'hotkey_bubble', value: 'F8' }],
    ]);
    expect([...keys].sort()).toEqual(['F11', 'F8']);
  });

  it('Clear lets the hotkey go and stores the not-set marker', async () => {
    const { commands, keys } = await renderTab();
    openEdit('hotkey_recording');
    fireEvent.click(button('清除热键'));
    await settle();
    expect(commands()).toEqual([
      ['unregister_hotkey', { shortcut: 'F11' }],
      ['set_setting', { key: 'hotkey_recording', value: '未设置' }],
    ]);
    expect([...keys]).toEqual([]);
    expect(rowValue('hotkey_recording')).toBe('未设置');
    expect(notice()!.textContent).toBe('热键已清除，立即生效');
    expect(dialog()).toBeNull();
  });

  it('Clear stores the not-set marker in the form start-up skips, whatever the language', async () => {
    const core = fakeCore();
    renderWithProviders(<HotkeySettings />, { locale: 'en-US' });
    await waitFor(() => expect(core.bridge.callsOf('get_setting')).toHaveLength(2));
    fireEvent.click(within(row('hotkey_recording')).getByRole('button', { name: 'Edit' }));
    fireEvent.click(screen.getByRole('button', { name: 'Clear Hotkey' }));
    await settle();
    expect(core.settings.get('hotkey_recording')).toBe('未设置');
    expect(rowValue('hotkey_recording')).toBe('Not Set');
  });

  it('on an unset row with nothing captured, Confirm and Clear are disabled', async () => {
    await renderTab();
    openEdit('hotkey_bubble');
    expect(button('确认').disabled).toBe(true);
    expect(button('清除热键').disabled).toBe(true);
    press('KeyB', 'b', { ctrlKey: true });
    expect(button('确认').disabled).toBe(false);
  });

  it('a new notice replaces the shown one and is shown for 3 s from its own start', async () => {
    await renderTab();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    openEdit('hotkey_recording');
    await confirm();
    expect(notice()).not.toBeNull();
    await act(async () => void vi.advanceTimersByTime(2000));
    openEdit('hotkey_recording');
    press('F9', 'F9');
    await confirm();
    expect(notice()!.textContent).toBe('热键已更新为 F9，立即生效');
    await act(async () => void vi.advanceTimersByTime(2900));
    expect(notice()).not.toBeNull();
    await act(async () => void vi.advanceTimersByTime(200));
    expect(notice()).toBeNull();
  });
});

describe('dictation switches', () => {
  const stored = () => JSON.parse(window.localStorage.getItem(APP_SETTINGS_KEY)!);
  const delayField = () => screen.getByTestId('paste-delay') as HTMLInputElement;

  it.each([
    ['7000', 5000],
    ['abc', 0],
    [' 1500ms', 1500],
    ['-20', 0],
    ['', 0],
  ])('typing %j stores a paste delay of %i ms', async (text, ms) => {
    await renderTab();
    fireEvent.change(delayField(), { target: { value: text } });
    expect(stored().autoPasteDelay).toBe(ms);
    expect(delayField().value).toBe(String(ms));
    expect(parsePasteDelay(text)).toBe(ms);
  });

  it('the delay switches set their value; with auto-paste off the field and switches are disabled', async () => {
    await renderTab();
    fireEvent.click(screen.getByText('稳定(2秒)'));
    expect(stored().autoPasteDelay).toBe(2000);
    expect(screen.getByText('快捷键录音完成后将在 2000ms 后自动粘贴')).toBeTruthy();
    fireEvent.click(screen.getByText('启用智能自动粘贴'));
    expect(stored().enableAutoPaste).toBe(false);
    expect(delayField().disabled).toBe(true);
    fireEvent.click(screen.getByText('快速(0.5秒)'));
    expect(stored().autoPasteDelay).toBe(2000);
    expect(screen.getByText('自动粘贴已关闭，所有录音结果将只复制到剪贴板')).toBeTruthy();
  });

  it('the mute card is shown inside the desktop program, where muting works, and not in a browser', async () => {
    await renderTab();
    expect(screen.getByTestId('mute-switch')).toBeTruthy();
    fireEvent.click(screen.getByText('录音时关闭系统音频', { selector: 'label *, label' }));
    expect(stored().enableMuteSystemAudio).toBe(false);
    expect(screen.getByText('已关闭：录音期间不更改系统音量')).toBeTruthy();
  });

  it('has no mute card outside the desktop program', () => {
    renderWithProviders(<HotkeySettings />);
    expect(screen.queryByTestId('mute-switch')).toBeNull();
  });

  it('sound feedback: the style list and previews follow the switch and the chosen style', async () => {
    const start = vi.spyOn(tones, 'playStartSound').mockResolvedValue();
    const stop = vi.spyOn(tones, 'playStopSound').mockResolvedValue();
    await renderTab();
    fireEvent.click(screen.getByText('传呼机'));
    expect(stored().soundFeedbackStyle).toBe('pager');
    expect(screen.getByText('已启用「传呼机」风格提示音')).toBeTruthy();
    fireEvent.click(button('试听开始音'));
    fireEvent.click(button('试听结束音'));
    expect(start).toHaveBeenCalledWith('pager');
    expect(stop).toHaveBeenCalledWith('pager');
    fireEvent.click(screen.getByText('启用声音提示'));
    expect(screen.queryByText('传呼机')).toBeNull();
    expect(screen.queryByRole('button', { name: '试听开始音' })).toBeNull();
    expect(screen.getByText('已关闭声音提示')).toBeTruthy();
  });

  it('the microphone pre-warm switch stores its value and says what it means', async () => {
    await renderTab();
    expect(screen.getByText('已关闭：每次录音需等待 2-4 秒初始化，可能丢失前几秒语音')).toBeTruthy();
    fireEvent.click(screen.getByText('麦克风持续预热（推荐）'));
    expect(stored().enableMicPreload).toBe(true);
    expect(screen.getByText('已开启：热键触发后立即开始录音，不会丢失前几秒语音')).toBeTruthy();
  });
});


import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { installFakeBridge, type Answer, type FakeBridge } from '../../test/fakeBridge';
import { useBubbleWindow, type BubbleWindowOptions } from './useBubbleWindow';

const WORK_AREA = { x: 0, y: 0, width: 1920, height: 1040 };

function setScreen(availWidth: number, availHeight: number) {
  Object.defineProperty(window.screen, 'availWidth', { value: availWidth, configurable: true });
  Object.defineProperty(window.screen, 'availHeight', { value: availHeight, configurable: true });
}

/** A shell with a main window; "bubble" exists once created (or from the start). */
function shell(script: Record<string, Answer> = {}, { bubbleExists = false } = {}): FakeBridge {
  let exists = bubbleExists;
  return installFakeBridge({
    'plugin:window|find': ({ label }) => (label === 'bubble' && exists ? 'bubble' : null),
    'plugin:window|create': () => {
      exists = true;
      return null;
    },
    'plugin:window|work_area': WORK_AREA,
    get_setting: null,
    ...script,
  });
}

/** The calls as "cmd label/key" lines, the readable shape of the order. */
const trace = (bridge: FakeBridge) =>
  bridge.calls.map(({ cmd, args }) => {
    const what = args.label ?? args.key ?? '';
    const extra =
      cmd === 'plugin:window|set_position'
        ? ` ${String(args.x)},${String(args.y)}`
        : cmd === 'plugin:event|emit_to'
          ? ` ${String(args.event)} ${JSON.stringify(args.payload)}`
          : '';
    return `${cmd} ${String(what)}${extra}`;
  });

function mount(options: Partial<BubbleWindowOptions> = {}) {
  const props: BubbleWindowOptions = { isRecording: false, onToggleRecording: vi.fn(), ...options };
  const hook = renderHook((p: BubbleWindowOptions) => useBubbleWindow(p), { initialProps: props });
  return { ...hook, props, rerenderWith: (p: Partial<BubbleWindowOptions>) => hook.rerender({ ...props, ...p }) };
}

const positionOf = (bridge: FakeBridge) =>
  bridge.callsOf('plugin:window|set_position').map((a) => [a.x, a.y]);

beforeEach(() => {
  vi.useFakeTimers();
  setScreen(1920, 1040);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('fold', () => {
  it('creates the window on the first fold, places, shows and focuses it, then hides main', async () => {
    const bridge = shell();
    const { result } = mount();
    await act(() => result.current.handleFoldToFloat());

    expect(trace(bridge)).toEqual([
      'plugin:window|find bubble',
      'plugin:window|create bubble',
      'disable_webview_status_bar bubble',
      'get_setting bubble_position',
      'plugin:window|set_position bubble 1840,960',
      'plugin:event|emit_to bubble recording:state {"isRecording":false}',
      'plugin:window|show bubble',
      'plugin:window|focus bubble',
      'plugin:window|hide main',
      // once shown, the state is sent again
      'plugin:event|emit_to bubble recording:state {"isRecording":false}',
    ]);
    expect(bridge.callsOf('plugin:window|create')[0]).toEqual({
      label: 'bubble',
      url: 'index.html?window=bubble',
      title: '\u200b',
      width: 60,
      height: 60,
      decorations: false,
      transparent: true,
      alwaysOnTop: true,
      resizable: false,
      shadow: false,
      skipTaskbar: true,
      visible: false,
    });
    expect(result.current.showBubble).toBe(true);

    vi.advanceTimersByTime(299);
    expect(bridge.callsOf('disable_webview_status_bar')).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(bridge.callsOf('disable_webview_status_bar')).toHaveLength(2);
  });

  it('reuses an existing window and turns its status bar off only through the retry', async () => {
    const bridge = shell({}, { bubbleExists: true });
    const { result } = mount({ isRecording: true });
    await act(() => result.current.handleFoldToFloat());
    expect(bridge.callsOf('plugin:window|create')).toHaveLength(0);
    expect(bridge.callsOf('disable_webview_status_bar')).toHaveLength(0);
    expect(bridge.callsOf('plugin:event|emit_to')[0]).toMatchObject({ payload: { isRecording: true } });
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(bridge.callsOf('disable_webview_status_bar')).toHaveLength(1);
  });

  it.each([
    ['a stored position', { get_setting: '{"x":300,"y":200}' }, null, [[300, 200]]],
    ['a stored position with a number as text', { get_setting: '{"x":"100","y":50}' }, null, [[100, 50]]],
    ['a half position: local storage next', { get_setting: '{"x":100}' }, '{"x":7,"y":8}', [[7, 8]]],
    ['text that is not JSON, nothing local: the default', { get_setting: 'oops' }, null, [[1840, 960]]],
    ['a failed read: local storage', { get_setting: (): never => { throw 'db locked'; } }, '{"x":7,"y":8}', [[7, 8]]],
    // the work area of the monitor it falls on, else the primary one, keeps the orb reachable
    ['off the right of the screen', { get_setting: '{"x":5000,"y":500}' }, null, [[1860, 500]]],
    ['above and left of the screen', { get_setting: '{"x":-200,"y":-90}' }, null, [[0, 0]]],
    ['on a second monitor', {
      get_setting: '{"x":2500,"y":10}',
      'plugin:window|work_area': { x: 1920, y: 30, width: 1280, height: 994 },
    }, null, [[2500, 30]]],
    ['no work area to be had: as stored', {
      get_setting: '{"x":5000,"y":500}',
      'plugin:window|work_area': (): never => { throw 'no monitor'; },
    }, null, [[5000, 500]]],
    ['a refused move: the default next', {
      get_setting: '{"x":300,"y":200}',
      'plugin:window|set_position': ({ x }: Record<string, unknown>) => {
        if (x === 300) throw 'bad position';
        return null;
      },
    }, null, [[300, 200], [1840, 960]]],
  ] as [string, Record<string, Answer>, string | null, number[][]][])('%s', async (_what, script, local, moves) => {
    if (local) window.localStorage.setItem('sorvanel_bubble_pos', local);
    const bridge = shell(script);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { result } = mount();
    await act(() => result.current.handleFoldToFloat());
    expect(positionOf(bridge)).toEqual(moves);
    expect(result.current.showBubble).toBe(true);
  });

  it('asks for the work area of the stored 60 x 60 rectangle, and only for a stored one', async () => {
    const bridge = shell({ get_setting: '{"x":5000,"y":-40}' });
    const { result } = mount();
    await act(() => result.current.handleFoldToFloat());
    expect(bridge.callsOf('plugin:window|work_area')).toEqual([{ x: 5000, y: -40, width: 60, height: 60 }]);

    const fresh = shell();
    await act(() => result.current.handleFoldToFloat());
    expect(fresh.callsOf('plugin:window|work_area')).toEqual([]);
  });

  it.each([
    ['the window cannot be created', 'plugin:window|create', ['bubble 窗口创建失败:', '折叠窗口失败:'], 'plugin:window|create'],
    ['the window cannot be shown', 'plugin:window|show', ['折叠窗口失败:'], 'plugin:window|show'],
    ['main cannot be hidden', 'plugin:window|hide', ['折叠窗口失败:'], 'plugin:window|hide'],
  ])('stops where it fails when %s, and stays unfolded', async (_what, failing, errors, last) => {
    const bridge = shell();
    bridge.fail(failing, 'boom');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { result } = mount();
    await act(() => result.current.handleFoldToFloat());
    expect(error.mock.calls.map((c) => c[0])).toEqual(errors);
    expect(bridge.calls[bridge.calls.length - 1]!.cmd).toBe(last);
    expect(result.current.showBubble).toBe(false);
  });

  it('goes on when the status bar cannot be turned off', async () => {
    const bridge = shell();
    bridge.fail('disable_webview_status_bar', 'no web view');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { result } = mount();
    await act(() => result.current.handleFoldToFloat());
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(result.current.showBubble).toBe(true);
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      '[useBubbleWindow] 禁用 WebView2 状态栏失败:',
      '[useBubbleWindow] 重试禁用 WebView2 状态栏失败:',
    ]);
  });

  it('does nothing outside the desktop shell', async () => {
    const error = vi.spyOn(console, 'error');
    const { result } = mount();
    await act(() => result.current.handleFoldToFloat());
    await act(() => result.current.handleUnfoldFromFloat());
    expect(result.current.showBubble).toBe(false);
    expect(error).not.toHaveBeenCalled();
  });
});

describe('unfold', () => {
  it('shows and focuses main, then hides the floating window', async () => {
    const bridge = shell({}, { bubbleExists: true });
    const { result } = mount();
    await act(() => result.current.handleFoldToFloat());
    bridge.calls.length = 0;
    await act(() => result.current.handleUnfoldFromFloat());
    expect(trace(bridge)).toEqual([
      'plugin:window|show main',
      'plugin:window|focus main',
      'plugin:window|find bubble',
      'plugin:window|hide bubble',
    ]);
    expect(result.current.showBubble).toBe(false);
  });

  it('without a floating window only brings main back', async () => {
    const bridge = shell();
    const { result } = mount();
    await act(() => result.current.handleUnfoldFromFloat());
    expect(trace(bridge)).toEqual(['plugin:window|show main', 'plugin:window|focus main', 'plugin:window|find bubble']);
  });

  it('stays folded when a step fails', async () => {
    const bridge = shell({}, { bubbleExists: true });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { result } = mount();
    await act(() => result.current.handleFoldToFloat());
    bridge.fail('plugin:window|show', 'gone');
    await act(() => result.current.handleUnfoldFromFloat());
    expect(error.mock.calls.map((c) => c[0])).toEqual(['展开窗口失败:']);
    expect(result.current.showBubble).toBe(true);
  });
});

describe('events between the windows', () => {
  it('a click toggles the recording through the current callback; a double-click unfolds', async () => {
    const bridge = shell({}, { bubbleExists: true });
    const first = vi.fn();
    const second = vi.fn();
    const { result, rerenderWith, unmount } = mount({ onToggleRecording: first });
    await act(() => result.current.handleFoldToFloat());

    act(() => bridge.emit('bubble:click', {}));
    expect(first).toHaveBeenCalledTimes(1);

    rerenderWith({ onToggleRecording: second });
    act(() => bridge.emit('bubble:click', {}));
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([1, 1]);

    bridge.calls.length = 0;
    await act(async () => bridge.emit('bubble:double-click', {}));
    expect(bridge.callsOf('plugin:window|hide')).toEqual([{ label: 'bubble' }]);
    expect(result.current.showBubble).toBe(false);
    expect(second).toHaveBeenCalledTimes(1);

    unmount();
    bridge.calls.length = 0;
    bridge.emit('bubble:click', {});
    bridge.emit('bubble:double-click', {});
    await Promise.resolve();
    expect([second.mock.calls.length, bridge.calls.length]).toEqual([1, 0]);
  });

  it.each([
    ['throws', () => {
      throw new Error('no microphone');
    }],
    ['rejects', () => Promise.reject(new Error('no microphone'))],
  ])('a toggle that %s is logged, and the next click still toggles', async (_what, toggle) => {
    const bridge = shell();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const onToggleRecording = vi.fn(toggle);
    mount({ onToggleRecording });
    act(() => bridge.emit('bubble:click', {}));
    act(() => bridge.emit('bubble:click', {}));
    await act(() => Promise.resolve());
    expect(onToggleRecording).toHaveBeenCalledTimes(2);
    expect(error.mock.calls.map((c) => c[0])).toEqual(['[useBubbleWindow] 切换录音失败:', '[useBubbleWindow] 切换录音失败:']);
  });

  it('sends the recording state to the floating window only while it is shown', async () => {
    const bridge = shell({}, { bubbleExists: true });
    const { result, rerenderWith } = mount();
    rerenderWith({ isRecording: true });
    expect(bridge.callsOf('plugin:event|emit_to')).toEqual([]);

    await act(() => result.current.handleFoldToFloat());
    bridge.calls.length = 0;
    rerenderWith({ isRecording: false });
    rerenderWith({ isRecording: true });
    expect(bridge.callsOf('plugin:event|emit_to')).toEqual([
      { label: 'bubble', event: 'recording:state', payload: { isRecording: false } },
      { label: 'bubble', event: 'recording:state', payload: { isRecording: true } },
    ]);

    await act(() => result.current.handleUnfoldFromFloat());
    bridge.calls.length = 0;
    rerenderWith({ isRecording: false });
    expect(bridge.callsOf('plugin:event|emit_to')).toEqual([]);
  });
});

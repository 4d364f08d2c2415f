import { describe, expect, it, vi } from 'vitest';
import { render } from '@testing-library/react';
import { HotkeyTiming, handleHotkeyEvent, useHotkey, type HotkeyOptions } from './useHotkey';
import { isFunctionKey, shortcutFromKeyPress } from './shortcut';
import { installFakeBridge } from '../../test/fakeBridge';

type Press = [shortcut: string, t: number, action?: string];

function options(over: Partial<HotkeyOptions> = {}): HotkeyOptions {
  return {
    onToggleRecording: vi.fn(),
    onFoldToFloat: vi.fn(),
    onUnfoldFromFloat: vi.fn(),
    showBubble: false,
    isTranscribing: false,
    aiProcessing: false,
    ...over,
  };
}

/** The times at which the presses acted. */
function actedAt(presses: Press[], over: Partial<HotkeyOptions> = {}): number[] {
  const timing = new HotkeyTiming();
  const acted: number[] = [];
  let now = 0;
  const o = options({
    ...over,
    onToggleRecording: () => acted.push(now),
    onFoldToFloat: () => acted.push(now),
    onUnfoldFromFloat: () => acted.push(now),
  });
  for (const [shortcut, t, action = 'toggle_recording'] of presses) {
    now = t;
    handleHotkeyEvent({ action, shortcut }, timing, o, t);
  }
  return acted;
}

describe('hotkey timing rule (times in ms of a monotonic clock)', () => {
  it.each<[string, Press[], number[]]>([
    ['one F11 press does nothing', [['F11', 1000]], []],
    ['two presses 120 ms apart toggle once', [['F11', 1000], ['F11', 1120]], [1120]],
    ['299 ms apart is a double press', [['F11', 1000], ['F11', 1299]], [1299]],
    ['exactly 300 ms apart is a double press', [['F11', 1000], ['F11', 1300]], [1300]],
    ['301 ms apart is not, and the second press starts a new pair', [['F11', 1000], ['F11', 1301], ['F11', 1500]], [1500]],
    ['a duplicate at 40 ms counts as one press', [['F11', 1000], ['F11', 1040], ['F11', 1250]], [1250]],
    ['a duplicate does not move the first press', [['F11', 1000], ['F11', 1040], ['F11', 1301]], []],
    ['exactly 50 ms apart is not a duplicate', [['F11', 1000], ['F11', 1050]], [1050]],
    ['three presses in 300 ms: one toggle, the third in the cool-down', [['F11', 1000], ['F11', 1100], ['F11', 1200]], [1100]],
    [
      'the example sequence 0/20/250/400/760/1000',
      [['F11', 5000], ['F11', 5020], ['F11', 5250], ['F11', 5400], ['F11', 5760], ['F11', 6000]],
      [5250, 6000],
    ],
    ['a press exactly 500 ms after a double press is a first press', [['F11', 1000], ['F11', 1200], ['F11', 1700], ['F11', 1800]], [1200, 1800]],
    ['a lower-case function key is one too', [['f5', 1000], ['f5', 1100]], [1100]],
    ['the first press early in the page is a first press, not a double press', [['F11', 120]], []],
    ['F13 acts on every press (throttled)', [['F13', 1000], ['F13', 1600]], [1000, 1600]],
    ['Ctrl+Alt+R at 0 and 300 ms: one toggle', [['Ctrl+Alt+R', 1000], ['Ctrl+Alt+R', 1300]], [1000]],
    ['Ctrl+Alt+R at 0 and 500 ms: two toggles', [['Ctrl+Alt+R', 1000], ['Ctrl+Alt+R', 1500]], [1000, 1500]],
    ['a combination early in the page is accepted', [['Ctrl+Alt+R', 10]], [10]],
    [
      'a combination 400 ms after a function-key double press is throttled',
      [['F9', 1000, 'toggle_bubble'], ['F9', 1200, 'toggle_bubble'], ['Ctrl+Alt+R', 1600]],
      [1200],
    ],
    [
      'two shortcuts of one action share the double-press state',
      [['F9', 1000], ['F10', 1100]],
      [1100],
    ],
    [
      'the function-key rule of one action does not see another action',
      [['F9', 1000, 'toggle_bubble'], ['F11', 1100]],
      [],
    ],
  ])('%s', (_name, presses, expected) => {
    expect(actedAt(presses)).toEqual(expected);
  });

  it('a double press refused while busy still starts the cool-down', () => {
    const timing = new HotkeyTiming();
    const busy = options({ isTranscribing: true });
    handleHotkeyEvent({ action: 'toggle_recording', shortcut: 'F11' }, timing, busy, 1000);
    handleHotkeyEvent({ action: 'toggle_recording', shortcut: 'F11' }, timing, busy, 1100);
    const idle = options();
    handleHotkeyEvent({ action: 'toggle_recording', shortcut: 'F11' }, timing, idle, 1500);
    handleHotkeyEvent({ action: 'toggle_recording', shortcut: 'F11' }, timing, idle, 1650);
    expect(busy.onToggleRecording).not.toHaveBeenCalled();
    // 1500 is in the cool-down, so 1650 is a first press.
    expect(idle.onToggleRecording).not.toHaveBeenCalled();
  });
});

describe('hotkey actions', () => {
  it.each<[string, Partial<HotkeyOptions>, keyof HotkeyOptions | null]>([
    ['toggle while idle', {}, 'onToggleRecording'],
    ['refused while transcribing', { isTranscribing: true }, null],
    ['refused while the AI step runs', { aiProcessing: true }, null],
    ['toggle while recording', { isRecording: true }, 'onToggleRecording'],
  ])('toggle_recording: %s', (_n, over, called) => {
    const o = options(over);
    handleHotkeyEvent({ action: 'toggle_recording', shortcut: 'Ctrl+Alt+R' }, new HotkeyTiming(), o, 1000);
    expect(o.onToggleRecording).toHaveBeenCalledTimes(called ? 1 : 0);
  });

  it.each([
    [false, 'onFoldToFloat'],
    [true, 'onUnfoldFromFloat'],
  ] as const)('toggle_bubble with the floating window shown=%s calls %s', (showBubble, called) => {
    const o = options({ showBubble });
    handleHotkeyEvent({ action: 'toggle_bubble', shortcut: 'Ctrl+B' }, new HotkeyTiming(), o, 1000);
    expect(o[called]).toHaveBeenCalledTimes(1);
    expect(o[called === 'onFoldToFloat' ? 'onUnfoldFromFloat' : 'onFoldToFloat']).not.toHaveBeenCalled();
  });

  it('show_window does nothing; an unknown action is logged after passing the timing rule', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const timing = new HotkeyTiming();
    const o = options();
    handleHotkeyEvent({ action: 'show_window', shortcut: 'Ctrl+S' }, timing, o, 1000);
    expect(warn).not.toHaveBeenCalled();
    handleHotkeyEvent({ action: 'launch', shortcut: 'Ctrl+L' }, timing, o, 1600);
    expect(warn).toHaveBeenCalledWith('未知热键 action:', 'launch');
    // It was accepted: a combination 100 ms later is throttled.
    handleHotkeyEvent({ action: 'toggle_recording', shortcut: 'Ctrl+Alt+R' }, timing, o, 1700);
    expect(o.onToggleRecording).not.toHaveBeenCalled();
  });
});

function Probe({ o, clock }: { o: HotkeyOptions; clock?: () => number }) {
  useHotkey(o, clock);
  return null;
}

describe('useHotkey', () => {
  it('subscribes once, reads the latest options and stops listening when unmounted', () => {
    const bridge = installFakeBridge();
    let now = 10_000;
    const first = options();
    const { rerender, unmount } = render(<Probe o={first} clock={() => now} />);
    const second = options({ isRecording: true });
    rerender(<Probe o={second} clock={() => now} />);
    bridge.emit('hotkey-triggered', { action: 'toggle_recording', shortcut: 'F11' });
    now += 150;
    bridge.emit('hotkey-triggered', { action: 'toggle_recording', shortcut: 'F11' });
    expect(first.onToggleRecording).not.toHaveBeenCalled();
    expect(second.onToggleRecording).toHaveBeenCalledTimes(1);
    unmount();
    now += 1000;
    bridge.emit('hotkey-triggered', { action: 'toggle_recording', shortcut: 'Ctrl+Alt+R' });
    expect(second.onToggleRecording).toHaveBeenCalledTimes(1);
  });

  it('times presses by the monotonic clock, so a wall clock set back changes nothing', () => {
    const bridge = installFakeBridge();
    const perf = vi.spyOn(performance, 'now');
    const wall = vi.spyOn(Date, 'now');
    const o = options();
    render(<Probe o={o} />); // the hook's own clock
    perf.mockReturnValue(50_000);
    wall.mockReturnValue(1_700_000_000_000);
    bridge.emit('hotkey-triggered', { action: 'toggle_recording', shortcut: 'F11' });
    perf.mockReturnValue(50_200);
    wall.mockReturnValue(1_600_000_000_000); // set back by days between the presses
    bridge.emit('hotkey-triggered', { action: 'toggle_recording', shortcut: 'F11' });
    expect(o.onToggleRecording).toHaveBeenCalledTimes(1);
  });

  it('does nothing outside the desktop shell', () => {
    const o = options();
    expect(() => render(<Probe o={o} clock={() => 0} />)).not.toThrow();
  });
});

describe('shortcut texts', () => {
  it.each([
    ['F1', true],
    ['F12', true],
    ['f5', true],
    [' F11 ', true],
    ['F13', false],
    ['F0', false],
    ['F01', false],
    ['Ctrl+F11', false],
    ['F', false],
  ])('%s is a function key: %s', (s, expected) => {
    expect(isFunctionKey(s)).toBe(expected);
  });

  const press = (code: string, key: string, mods: Partial<Record<'ctrlKey' | 'altKey' | 'shiftKey', boolean>> = {}) =>
    shortcutFromKeyPress({ code, key, ctrlKey: false, altKey: false, shiftKey: false, ...mods });

  it.each<[string, string | null]>([
    ['Ctrl+Alt+R', press('KeyR', 'r', { ctrlKey: true, altKey: true })],
    ['Ctrl+Shift+K', press('KeyK', 'K', { shiftKey: true, ctrlKey: true })],
    ['Shift+F5', press('F5', 'F5', { shiftKey: true })],
    ['Ctrl+Space', press('Space', ' ', { ctrlKey: true })],
    ['Enter', press('Enter', 'Enter')],
    ['Up', press('ArrowUp', 'ArrowUp')],
    ['7', press('Digit7', '&')],
    ['A', press('KeyA', 'q')], // physical key: an AZERTY "A" key reads "q"
  ])('captures %s', (expected, got) => {
    expect(got).toBe(expected);
  });

  it.each([
    ['a lone modifier', press('ControlLeft', 'Control', { ctrlKey: true })],
    ['the Super key', press('MetaLeft', 'Meta')],
    ['a keypad digit', press('Numpad5', '5')],
    ['keypad Enter', press('NumpadEnter', 'Enter')],
    ['F13', press('F13', 'F13')],
    ['punctuation', press('Comma', ',')],
  ])('ignores %s', (_n, got) => {
    expect(got).toBeNull();
  });
});

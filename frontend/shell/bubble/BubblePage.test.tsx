import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { installFakeBridge, type Answer } from '../../test/fakeBridge';
import { BubblePage } from './BubblePage';

function mountBubble(script: Record<string, Answer> = {}) {
  const bridge = installFakeBridge({ 'plugin:window|scale_factor': 1, ...script }, { label: 'bubble' });
  const page = render(<BubblePage />);
  return { bridge, page };
}

const emitted = (bridge: ReturnType<typeof installFakeBridge>) =>
  bridge.callsOf('plugin:event|emit').map((a) => a.event);

afterEach(() => {
  vi.useRealTimers();
});

describe('clicks on the orb', () => {
  const centre = () => screen.getByTestId('bubble-click-target');
  const rim = () => screen.getByTestId('bubble-page');

  it.each([
    ['a click on the centre toggles once', async () => userEvent.click(centre()), ['bubble:click']],
    ['a double-click on the centre toggles twice', async () => userEvent.dblClick(centre()), ['bubble:click', 'bubble:click']],
    ['a double-click on the rim unfolds and toggles nothing', async () => userEvent.dblClick(rim()), ['bubble:double-click']],
    ['a click on the rim sends nothing', async () => userEvent.click(rim()), []],
  ])('%s', async (_what, act, events) => {
    const { bridge } = mountBubble();
    await act();
    expect(emitted(bridge)).toEqual(events);
    for (const call of bridge.callsOf('plugin:event|emit')) expect(call.payload).toEqual({});
  });

  it('lets the rim drag the window and keeps the centre from it', () => {
    mountBubble();
    expect(rim().getAttribute('data-drag-region')).not.toBeNull();
    expect(rim().getAttribute('data-drag-region')).not.toBe('false');
    expect(centre().hasAttribute('data-drag-region')).toBe(false);
    // the orb's picture lets presses through to the surface
    expect(getComputedStyle(screen.getByTestId('orb-visual').parentElement!).pointerEvents).toBe('none');
  });
});

describe('the recording state', () => {
  it('shows idle until told, then follows every recording:state event', () => {
    const { bridge } = mountBubble();
    const orb = screen.getByTestId('orb-visual');
    const box = orb.querySelector('input[type="checkbox"]') as HTMLInputElement;
    expect([orb.dataset.recording, box.checked]).toEqual(['false', true]);
    act(() => bridge.emit('recording:state', { isRecording: true }));
    expect([orb.dataset.recording, box.checked]).toEqual(['true', false]);
    act(() => bridge.emit('recording:state', { isRecording: false }));
    expect([orb.dataset.recording, box.checked]).toEqual(['false', true]);
    act(() => bridge.emit('recording:state', { isRecording: true }));
    act(() => bridge.emit('recording:state', null));
    expect(orb.dataset.recording).toBe('false');
  });
});

describe('the surface', () => {
  it('makes the document a transparent 60 x 60 page with an empty-looking title', () => {
    document.body.style.background = 'rgb(1, 2, 3)';
    const root = document.createElement('div');
    root.id = 'root';
    document.body.appendChild(root);
    const bridge = installFakeBridge({}, { label: 'bubble' });
    const { unmount } = render(<BubblePage />, { container: root });
    for (const el of [document.documentElement, document.body, root]) {
      expect([el.style.backgroundColor || el.style.background, el.style.margin, el.style.padding, el.style.overflow]).toEqual([
        'transparent',
        '0px',
        '0px',
        'hidden',
      ]);
    }
    expect([document.body.style.width, document.body.style.height, root.style.width, root.style.height]).toEqual([
      '60px',
      '60px',
      '60px',
      '60px',
    ]);
    expect(document.title).toBe('\u200b');
    expect(bridge.callsOf('plugin:window|set_title')).toEqual([{ label: 'bubble', title: '\u200b' }]);
    unmount();
    root.remove();
    expect(document.body.style.background).toBe('rgb(1, 2, 3)');
    document.body.removeAttribute('style');
  });
});

describe('saving the position after moves', () => {
  const stored = () => window.localStorage.getItem('sorvanel_bubble_pos');

  it('stores logical pixels in both places, 200 ms after the last of several moves', async () => {
    vi.useFakeTimers();
    const { bridge, page } = mountBubble({ 'plugin:window|scale_factor': 1.5 });
    await act(() => vi.advanceTimersByTimeAsync(0));
    for (const p of [{ x: 10, y: 10 }, { x: 200, y: 90 }, { x: 301, y: 150 }]) {
      act(() => bridge.emit('window:moved', p));
      await act(() => vi.advanceTimersByTimeAsync(100));
    }
    expect(bridge.callsOf('set_setting')).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(99));
    expect(bridge.callsOf('set_setting')).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(bridge.callsOf('set_setting')).toEqual([{ key: 'bubble_position', value: '{"x":201,"y":100}' }]);
    expect(stored()).toBe('{"x":201,"y":100}');

    // a move just before the page goes is not saved after it
    act(() => bridge.emit('window:moved', { x: 5, y: 5 }));
    page.unmount();
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(bridge.callsOf('set_setting')).toHaveLength(1);
  });

  it('counts a scale factor it cannot read as 1', async () => {
    vi.useFakeTimers();
    const { bridge } = mountBubble({ 'plugin:window|scale_factor': (): never => { throw 'no window'; } });
    act(() => bridge.emit('window:moved', { x: 301, y: 150 }));
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(stored()).toBe('{"x":301,"y":150}');
  });

  it('still keeps the local copy when the settings table refuses', async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { bridge } = mountBubble();
    bridge.fail('set_setting', '数据库锁错误: poisoned');
    act(() => bridge.emit('window:moved', { x: 40, y: 50 }));
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(stored()).toBe('{"x":40,"y":50}');
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['[BubblePage] onMoved 保存悬浮球位置失败:']);
  });
});

import { describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { useBubbleWindow } from './useBubbleWindow';
import { installFakeBridge } from '../../test/fakeBridge';

describe('folding into the floating window', () => {
  it('creates and shows the floating window, hides the main one, and unfolds back', async () => {
    const bridge = installFakeBridge({ 'plugin:window|find': null });
    const toggle = vi.fn();
    const { result } = renderHook(() => useBubbleWindow({ isRecording: true, onToggleRecording: toggle }));
    await act(() => result.current.handleFoldToFloat());
    const cmds = bridge.calls.map((c) => c.cmd);
    expect(cmds).toEqual([
      'plugin:window|find',
      'plugin:window|create',
      'plugin:window|set_position',
      'plugin:event|emit_to',
      'plugin:window|show',
      'plugin:window|focus',
      'plugin:window|hide',
    ]);
    expect(bridge.callsOf('plugin:window|create')[0]).toMatchObject({ label: 'bubble', width: 60, height: 60, transparent: true, alwaysOnTop: true, visible: false });
    expect(bridge.callsOf('plugin:event|emit_to')).toEqual([{ label: 'bubble', event: 'recording:state', payload: { isRecording: true } }]);
    expect(bridge.callsOf('plugin:window|hide')).toEqual([{ label: 'main' }]);
    expect(result.current.showBubble).toBe(true);

    act(() => bridge.emit('bubble:click', {}));
    expect(toggle).toHaveBeenCalledTimes(1);

    bridge.answer('plugin:window|find', 'bubble');
    await act(async () => bridge.emit('bubble:double-click', {}));
    expect(bridge.callsOf('plugin:window|show').at(-1)).toEqual({ label: 'main' });
    expect(bridge.callsOf('plugin:window|hide').at(-1)).toEqual({ label: 'bubble' });
    expect(result.current.showBubble).toBe(false);
  });

  it('a failed fold is logged and leaves the state as it was', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = installFakeBridge({ 'plugin:window|find': null });
    bridge.fail('plugin:window|create', 'no display');
    const { result } = renderHook(() => useBubbleWindow({ isRecording: false, onToggleRecording: () => {} }));
    await act(() => result.current.handleFoldToFloat());
    expect(error).toHaveBeenCalledWith('折叠窗口失败:', 'no display');
    expect(result.current.showBubble).toBe(false);
    expect(bridge.callsOf('plugin:window|hide')).toEqual([]);
  });
});

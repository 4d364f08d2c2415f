import { describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { useRequestToggleRecording, type ToggleDeps } from './useRequestToggleRecording';
import * as tones from '../../pipeline/audioFeedback';
import * as player from '../../pages/components/audioSingleton';

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function setup(over: Partial<ToggleDeps> = {}) {
  const tone = vi.spyOn(tones, 'playConnectionFailedSound').mockResolvedValue();
  const stopPlayback = vi.spyOn(player, 'stopAllAudioPlayback').mockImplementation(() => {});
  const deps: ToggleDeps = {
    isRecording: false,
    sttStatus: { connected: true },
    refreshStatus: vi.fn(async () => true),
    toggleRecording: vi.fn(async () => {}),
    enableSoundFeedback: true,
    showNotice: vi.fn(),
    ...over,
  };
  const { result } = renderHook(() => useRequestToggleRecording(deps));
  return { deps, tone, stopPlayback, request: result.current };
}

describe('requestToggleRecording', () => {
  it.each<[string, Partial<ToggleDeps>, { checks: number; toggles: number; notice: unknown[] | null; tone: boolean; stopsPlayback: boolean }]>([
    ['connected: starts at once', {}, { checks: 0, toggles: 1, notice: null, tone: false, stopsPlayback: true }],
    ['status not known yet: checks, then starts', { sttStatus: null }, { checks: 1, toggles: 1, notice: null, tone: false, stopsPlayback: true }],
    [
      'not connected and the check fails: tone and notice, no recording',
      { sttStatus: { connected: false }, refreshStatus: async () => false },
      { checks: 1, toggles: 0, notice: ['error', '无法开始录音：服务器未连接', 3500], tone: true, stopsPlayback: false },
    ],
    [
      'a check that throws counts as failed; without sound feedback no tone',
      { sttStatus: null, refreshStatus: async () => Promise.reject(new Error('x')), enableSoundFeedback: false },
      { checks: 1, toggles: 0, notice: ['error', '无法开始录音：服务器未连接', 3500], tone: false, stopsPlayback: false },
    ],
    [
      'a stop while disconnected stops without any check',
      { isRecording: true, sttStatus: { connected: false } },
      { checks: 0, toggles: 1, notice: null, tone: false, stopsPlayback: false },
    ],
  ])('%s', async (_name, over, expected) => {
    const checks = vi.fn(over.refreshStatus ?? (async () => true));
    const { deps, tone, stopPlayback, request } = setup({ ...over, refreshStatus: checks });
    await act(() => request('hotkey'));
    expect(checks).toHaveBeenCalledTimes(expected.checks);
    expect(deps.toggleRecording).toHaveBeenCalledTimes(expected.toggles);
    expect(vi.mocked(deps.showNotice).mock.calls).toEqual(expected.notice ? [expected.notice] : []);
    expect(tone).toHaveBeenCalledTimes(expected.tone ? 1 : 0);
    expect(stopPlayback).toHaveBeenCalledTimes(expected.stopsPlayback ? 1 : 0);
  });

  it('a second start during the check gets the checking notice and is dropped', async () => {
    const check = deferred<boolean>();
    const { deps, request } = setup({ sttStatus: null, refreshStatus: vi.fn(() => check.promise) });
    let first!: Promise<void>;
    act(() => {
      first = request('hotkey');
    });
    await act(() => request('manual'));
    expect(deps.showNotice).toHaveBeenCalledWith('warning', '正在检查服务器状态，请稍后再试', 2000);
    expect(deps.toggleRecording).not.toHaveBeenCalled();
    await act(async () => {
      check.resolve(true);
      await first;
    });
    expect(deps.toggleRecording).toHaveBeenCalledTimes(1);
    expect(deps.refreshStatus).toHaveBeenCalledTimes(1);
  });

  it('a recorder that throws is reported as a failed recording', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { deps, request } = setup({ toggleRecording: async () => Promise.reject(new Error('boom')) });
    await act(() => request('manual'));
    expect(error).toHaveBeenCalledWith('[requestToggleRecording] 错误:', expect.any(Error));
    expect(deps.showNotice).toHaveBeenCalledWith('error', '录音失败：boom', 3000);
  });
});

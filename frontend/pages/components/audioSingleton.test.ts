import { describe, expect, it, vi } from 'vitest';
import { audioSingleton, stopAllAudioPlayback } from './audioSingleton';

describe('stopAllAudioPlayback', () => {
  it('does nothing when nothing plays', () => {
    expect(() => stopAllAudioPlayback()).not.toThrow();
    expect(audioSingleton.loadId).toBe(0);
  });

  it('pauses and frees the element, revokes its blob and tells the owner once', () => {
    const audio = document.createElement('audio');
    const pause = vi.spyOn(audio, 'pause').mockImplementation(() => {});
    vi.spyOn(audio, 'load').mockImplementation(() => {});
    audio.src = 'blob:app://main/abc';
    const revoke = vi.fn();
    URL.revokeObjectURL = revoke;
    const onTakenOver = vi.fn();
    Object.assign(audioSingleton, { owner: Symbol('AudioPlayer'), audio, blobUrl: 'blob:app://main/abc', callbacks: { onTakenOver } });
    stopAllAudioPlayback();
    stopAllAudioPlayback();
    expect(pause).toHaveBeenCalledTimes(1);
    expect(audio.hasAttribute('src')).toBe(false);
    expect(revoke).toHaveBeenCalledWith('blob:app://main/abc');
    expect(onTakenOver).toHaveBeenCalledTimes(1);
    expect(audioSingleton).toMatchObject({ owner: null, audio: null, blobUrl: null, callbacks: null, loadId: 1 });
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, waitFor } from '@testing-library/react';
import { installFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { installFakeAudio, wavBase64, type FakeAudio } from '../../test/fakeAudio';
import { AudioPlayer, formatPlayerTime } from './AudioPlayer';
import { AUDIO_ERRORS, audioSingleton, stopAllAudioPlayback } from './audioSingleton';

describe('formatPlayerTime', () => {
  it.each([
    [0, '0:00'],
    [59.9, '0:59'],
    [75, '1:15'],
    [3725, '62:05'],
    [NaN, '--:--'],
    [-1, '--:--'],
    [Infinity, '--:--'],
  ])('%s s is %s', (seconds, text) => {
    expect(formatPlayerTime(seconds)).toBe(text);
  });
});

let bridge: FakeBridge;
let audio: FakeAudio;

beforeEach(() => {
  bridge = installFakeBridge({ read_audio_file: wavBase64() });
  audio = installFakeAudio();
});

afterEach(() => {
  stopAllAudioPlayback();
  bridge.uninstall();
});

const button = () => document.querySelector('.play-pause-btn') as HTMLButtonElement;
const times = () => [...document.querySelectorAll('.time')].map((t) => t.textContent);
const progress = () => document.querySelector('.progress') as HTMLInputElement;

async function playing() {
  await waitFor(() => expect(button().textContent).toBe('⏸'));
  return audio.elements.at(-1)!;
}

describe('AudioPlayer', () => {
  it('shows loading, then the position and duration; the button pauses and resumes, the range seeks', async () => {
    render(<AudioPlayer audioPath="/rec/a.wav" />);
    expect(button().textContent).toBe('⏳');
    expect(button().disabled).toBe(true);
    expect(times()).toEqual(['0:00', '--:--']);

    const el = await playing();
    act(() => audio.fire(el, 'loadedmetadata', { duration: 75 }));
    act(() => audio.fire(el, 'timeupdate', { currentTime: 61 }));
    expect(times()).toEqual(['1:01', '1:15']);
    expect(progress().max).toBe('75');

    fireEvent.click(button());
    await waitFor(() => expect(button().textContent).toBe('▶'));
    expect(el.paused).toBe(true);
    fireEvent.change(progress(), { target: { value: '30' } });
    expect(times()[0]).toBe('0:30');
    fireEvent.click(button());
    await waitFor(() => expect(button().textContent).toBe('⏸'));
  });

  it.each([
    ['the end of the recording', (el: HTMLAudioElement) => audio.fire(el, 'ended')],
    ['its close button', () => fireEvent.click(document.querySelector('.close-btn')!)],
    ['everything being stopped', () => stopAllAudioPlayback()],
  ])('closes once on %s and lets go of the audio', async (_case, trigger) => {
    const onClose = vi.fn();
    render(<AudioPlayer audioPath="/rec/a.wav" onClose={onClose} />);
    const el = await playing();
    act(() => trigger(el));
    // A second close request of the same load does nothing.
    fireEvent.click(document.querySelector('.close-btn')!);
    act(() => audio.fire(el, 'ended'));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(audioSingleton.audio).toBeNull();
    expect(audio.log).toContain('revoke blob:fake/1');
  });

  it('after an error it stays with its controls disabled and passes the report on', async () => {
    bridge.fail('read_audio_file', '音频文件不存在: /rec/gone.wav');
    const onError = vi.fn();
    const onClose = vi.fn();
    render(<AudioPlayer audioPath="/rec/gone.wav" onError={onError} onClose={onClose} />);
    await waitFor(() => expect(onError).toHaveBeenCalledWith(AUDIO_ERRORS.notFound));
    expect(button().disabled).toBe(true);
    expect(button().textContent).toBe('▶');
    expect(progress().disabled).toBe(true);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('a new path loads afresh; the old load answers into nothing', async () => {
    const onClose = vi.fn();
    const { rerender } = render(<AudioPlayer audioPath="/rec/a.wav" onClose={onClose} />);
    const first = await playing();
    rerender(<AudioPlayer audioPath="/rec/b.wav" onClose={onClose} />);
    await waitFor(() => expect(bridge.callsOf('read_audio_file')).toEqual([{ path: '/rec/a.wav' }, { path: '/rec/b.wav' }]));
    await waitFor(() => expect(audio.elements).toHaveLength(2));
    act(() => audio.fire(first, 'ended'));
    expect(onClose).not.toHaveBeenCalled();
    expect(audio.log).toContain('revoke blob:fake/1');
  });

  it('unmounting releases the audio', async () => {
    const { unmount } = render(<AudioPlayer audioPath="/rec/a.wav" />);
    await playing();
    unmount();
    expect(audioSingleton.audio).toBeNull();
    expect(audio.log.at(-1)).toBe('revoke blob:fake/1');
  });
});

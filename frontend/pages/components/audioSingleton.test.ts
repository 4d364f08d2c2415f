import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { installFakeAudio, wavBase64, type FakeAudio } from '../../test/fakeAudio';
import {
  AUDIO_ERRORS,
  audioSingleton,
  base64ToBytes,
  playAudio,
  releaseAudio,
  seekAudio,
  stopAllAudioPlayback,
  toggleAudioPause,
  type AudioCallbacks,
} from './audioSingleton';

const WAV = wavBase64();
const A = Symbol('A');
const B = Symbol('B');

/** Callbacks that write every call to one shared list as "owner:name(arg)". */
function recorder(name: string, events: string[], extra: Partial<AudioCallbacks> = {}): AudioCallbacks {
  const note = (what: string) => (arg?: unknown) => void events.push(arg === undefined ? `${name}:${what}` : `${name}:${what}(${String(arg)})`);
  return {
    onLoading: note('loading'),
    onPlayStateChange: note('playing'),
    onLoadedMetadata: note('duration'),
    onTimeUpdate: note('time'),
    onEnded: note('ended'),
    onTakenOver: note('takenOver'),
    onError: note('error'),
    ...extra,
  };
}

/** read_audio_file answers one call at a time, when the test says so. */
function heldReads(bridge: FakeBridge, log: string[]) {
  const waiting: { path: string; answer: (v: string) => void; fail: (e: string) => void }[] = [];
  bridge.answer('read_audio_file', (a) => {
    log.push(`read ${String(a.path)}`);
    return new Promise<string>((answer, fail) => waiting.push({ path: String(a.path), answer, fail }));
  });
  return waiting;
}

let bridge: FakeBridge;
let audio: FakeAudio;

beforeEach(() => {
  bridge = installFakeBridge();
  audio = installFakeAudio();
});

afterEach(() => {
  stopAllAudioPlayback();
  bridge.uninstall();
});

describe('one load', () => {
  it('reads the file, plays its blob and reports loading, playing and the duration', async () => {
    const events: string[] = [];
    bridge.answer('read_audio_file', WAV);
    await playAudio({ owner: A, audioPath: '/rec/a.wav', callbacks: recorder('A', events) });
    expect(bridge.callsOf('read_audio_file')).toEqual([{ path: '/rec/a.wav' }]);
    expect(audio.log).toEqual([`create blob:fake/1 audio/wav ${base64ToBytes(WAV).length}`, 'play blob:fake/1']);
    expect(events).toEqual(['A:loading(true)', 'A:playing(false)', 'A:playing(true)', 'A:loading(false)']);

    const el = audio.elements[0]!;
    audio.fire(el, 'loadedmetadata', { duration: 2.5 });
    audio.fire(el, 'timeupdate', { currentTime: 1.25 });
    audio.fire(el, 'ended');
    expect(events.slice(4)).toEqual(['A:duration(2.5)', 'A:loading(false)', 'A:time(1.25)', 'A:playing(false)', 'A:time(0)', 'A:ended']);
  });

  it.each([
    ['a missing file', () => bridge.fail('read_audio_file', '音频文件不存在: /rec/gone.wav'), AUDIO_ERRORS.notFound],
    ['another read failure', () => bridge.fail('read_audio_file', '读取文件失败: 文件过大'), AUDIO_ERRORS.loadFailed],
    ['text that is not base64', () => bridge.answer('read_audio_file', '@@not base64@@'), AUDIO_ERRORS.decodeFailed],
  ])('%s ends loading and reports once, with no element made', async (_case, script, report) => {
    script();
    const events: string[] = [];
    await playAudio({ owner: A, audioPath: '/rec/gone.wav', callbacks: recorder('A', events) });
    expect(events).toEqual(['A:loading(true)', 'A:playing(false)', 'A:loading(false)', `A:error(${report})`]);
    expect(audio.elements).toHaveLength(0);
    expect(audioSingleton.blobUrl).toBeNull();
  });

  it('a refused start reports "无法开始播放" once; a later element error in the same load adds nothing', async () => {
    bridge.answer('read_audio_file', WAV);
    audio.refusePlay();
    const events: string[] = [];
    await playAudio({ owner: A, audioPath: '/rec/a.wav', callbacks: recorder('A', events) });
    expect(events).toEqual(['A:loading(true)', 'A:playing(false)', 'A:loading(false)', 'A:playing(false)', `A:error(${AUDIO_ERRORS.startFailed})`]);
    audio.fire(audio.elements[0]!, 'error');
    expect(events.filter((e) => e.includes('error'))).toHaveLength(1);
  });

  it('an element error reports once even when the start is refused after it', async () => {
    const events: string[] = [];
    bridge.answer('read_audio_file', WAV);
    // The element fails while playback is being started.
    vi.mocked(HTMLMediaElement.prototype.play).mockImplementationOnce(function (this: HTMLMediaElement) {
      audio.fire(this as HTMLAudioElement, 'error');
      return Promise.reject(new DOMException('no', 'NotSupportedError'));
    });
    await playAudio({ owner: A, audioPath: '/rec/a.wav', callbacks: recorder('A', events) });
    expect(events.filter((e) => e.includes('error'))).toEqual([`A:error(${AUDIO_ERRORS.playbackFailed})`]);
  });

  it('a callback that throws is logged and the load goes on', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.answer('read_audio_file', WAV);
    const events: string[] = [];
    const callbacks = recorder('A', events, {
      onLoading: () => {
        throw new Error('boom');
      },
    });
    await playAudio({ owner: A, audioPath: '/rec/a.wav', callbacks });
    expect(errors).toHaveBeenCalledWith('[audioSingleton] 回调执行错误:', expect.any(Error));
    expect(events).toContain('A:playing(true)');
    expect(audio.log).toContain('play blob:fake/1');
  });
});

describe('owners', () => {
  it('a second owner stops and frees the first before reading; the first, told after, cannot release the new load', async () => {
    const events: string[] = [];
    const reads = heldReads(bridge, audio.log);
    // A releases with its own token when it hears it was taken over, as the player bar does.
    const callbacksA = recorder('A', events);
    const first = playAudio({
      owner: A,
      audioPath: '/rec/a.wav',
      callbacks: { ...callbacksA, onTakenOver: () => (callbacksA.onTakenOver!(), releaseAudio(A)) },
    });
    reads.shift()!.answer(WAV);
    await first;

    const second = playAudio({ owner: B, audioPath: '/rec/b.wav', callbacks: recorder('B', events) });
    expect(events).toContain('A:takenOver');
    reads.shift()!.answer(WAV);
    await second;

    expect(audio.log).toEqual([
      'read /rec/a.wav',
      expect.stringMatching(/^create blob:fake\/1 /),
      'play blob:fake/1',
      'pause blob:fake/1',
      'unload ',
      'revoke blob:fake/1',
      'read /rec/b.wav',
      expect.stringMatching(/^create blob:fake\/2 /),
      'play blob:fake/2',
    ]);
    expect(events.filter((e) => e.startsWith('B:'))).toEqual(['B:loading(true)', 'B:playing(false)', 'B:playing(true)', 'B:loading(false)']);
    expect(audioSingleton.owner).toBe(B);
  });

  it('the same owner loading again is not told it was taken over', async () => {
    const events: string[] = [];
    bridge.answer('read_audio_file', WAV);
    await playAudio({ owner: A, audioPath: '/rec/a.wav', callbacks: recorder('A', events) });
    await playAudio({ owner: A, audioPath: '/rec/b.wav', callbacks: recorder('A', events) });
    expect(events).not.toContain('A:takenOver');
    expect(audio.log).toContain('revoke blob:fake/1');
  });

  it('closing during a read drops the answer: no URL, no element, no callback', async () => {
    const events: string[] = [];
    const reads = heldReads(bridge, audio.log);
    const load = playAudio({ owner: A, audioPath: '/rec/a.wav', callbacks: recorder('A', events) });
    releaseAudio(A);
    reads.shift()!.answer(WAV);
    await load;
    expect(audio.log).toEqual(['read /rec/a.wav']);
    expect(events).toEqual(['A:loading(true)', 'A:playing(false)']);
  });

  it('a load superseded after its URL was made revokes that URL at once', async () => {
    const events: string[] = [];
    bridge.answer('read_audio_file', WAV);
    // Everything is stopped while the blob's URL is being made.
    vi.mocked(URL.createObjectURL).mockImplementationOnce(() => {
      stopAllAudioPlayback();
      audio.log.push('create blob:late');
      return 'blob:late';
    });
    await playAudio({ owner: A, audioPath: '/rec/a.wav', callbacks: recorder('A', events) });
    expect(audio.log).toEqual(['create blob:late', 'revoke blob:late']);
    expect(audio.elements).toHaveLength(0);
    expect(audioSingleton.blobUrl).toBeNull();
  });

  it('a stale read failure reports nothing', async () => {
    const events: string[] = [];
    const reads = heldReads(bridge, audio.log);
    const load = playAudio({ owner: A, audioPath: '/rec/a.wav', callbacks: recorder('A', events) });
    stopAllAudioPlayback();
    reads.shift()!.fail('音频文件不存在: /rec/a.wav');
    await load;
    expect(events).toEqual(['A:loading(true)', 'A:playing(false)', 'A:takenOver']);
  });

  it('stopAllAudioPlayback silences the owner and then tells it; with nothing loaded it only moves the load number', async () => {
    const events: string[] = [];
    bridge.answer('read_audio_file', WAV);
    await playAudio({ owner: A, audioPath: '/rec/a.wav', callbacks: recorder('A', events) });
    stopAllAudioPlayback();
    expect(audio.log.slice(-3)).toEqual(['pause blob:fake/1', 'unload ', 'revoke blob:fake/1']);
    expect(events.at(-1)).toBe('A:takenOver');
    // Events of the freed element no longer reach the old owner.
    audio.fire(audio.elements[0]!, 'timeupdate', { currentTime: 3 });
    expect(events.at(-1)).toBe('A:takenOver');

    const before = audioSingleton.loadId;
    const logged = audio.log.length;
    stopAllAudioPlayback();
    expect(audioSingleton.loadId).toBe(before + 1);
    expect(audio.log).toHaveLength(logged);
  });
});

describe('pause, resume and seek', () => {
  it('act only for the current owner', async () => {
    const events: string[] = [];
    bridge.answer('read_audio_file', WAV);
    await playAudio({ owner: A, audioPath: '/rec/a.wav', callbacks: recorder('A', events) });
    const el = audio.elements[0]!;
    events.length = 0;

    await toggleAudioPause(B);
    seekAudio(B, 1);
    expect(el.paused).toBe(false);
    expect(events).toEqual([]);

    await toggleAudioPause(A);
    expect(el.paused).toBe(true);
    seekAudio(A, 0.75);
    await toggleAudioPause(A);
    expect(el.paused).toBe(false);
    expect(events).toEqual(['A:playing(false)', 'A:time(0.75)', 'A:playing(true)']);
  });

  it('a refused resume sends only the report, once per load', async () => {
    const events: string[] = [];
    bridge.answer('read_audio_file', WAV);
    await playAudio({ owner: A, audioPath: '/rec/a.wav', callbacks: recorder('A', events) });
    await toggleAudioPause(A);
    events.length = 0;
    audio.refusePlay(2);
    await toggleAudioPause(A);
    await toggleAudioPause(A);
    expect(events).toEqual([`A:error(${AUDIO_ERRORS.startFailed})`]);
  });
});

describe('base64ToBytes', () => {
  it.each([
    ['', []],
    ['AQID', [1, 2, 3]],
    ['/w==', [255]],
  ])('%j gives %j', (text, bytes) => {
    expect([...base64ToBytes(text)]).toEqual(bytes);
  });

  it('refuses text outside the alphabet', () => {
    expect(() => base64ToBytes('ab$=')).toThrow();
  });
});

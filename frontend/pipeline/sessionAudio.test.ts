import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import {
  buildWavFile,
  filterSessionAudio,
  joinSpeechAudio,
  mergeSpeechRanges,
  saveFullSessionAudio,
  sessionDownloadName,
  type SessionAudioSource,
  type SpeechRange,
} from './sessionAudio';

const RATE = 16000;

function sine(freq: number, amp: number, seconds: number): Float32Array {
  return Float32Array.from({ length: Math.round(seconds * RATE) }, (_, i) => amp * Math.sin((2 * Math.PI * freq * i) / RATE));
}
function mix(...signals: Float32Array[]): Float32Array {
  return signals[0]!.map((_, i) => signals.reduce((sum, s) => sum + s[i]!, 0));
}
/** Amplitude of one frequency in the signal from `from` on (Goertzel over whole periods). */
function amplitudeAt(signal: Float32Array, freq: number, from = RATE / 2): number {
  const period = RATE / freq;
  const n = Math.floor((signal.length - from) / period) * period;
  let re = 0;
  let im = 0;
  for (let i = 0; i < n; i++) {
    const x = signal[from + i]!;
    re += x * Math.cos((2 * Math.PI * freq * i) / RATE);
    im += x * Math.sin((2 * Math.PI * freq * i) / RATE);
  }
  return (2 * Math.hypot(re, im)) / n;
}
function decodePcm16(b64: string): Int16Array {
  const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  return new Int16Array(bytes.buffer);
}

describe('mergeSpeechRanges', () => {
  const r = (start_ms: number, end_ms: number): SpeechRange => ({ start_ms, end_ms });
  it.each([
    { name: 'a gap of 50 ms merges', input: [r(0, 1000), r(1050, 2000)], merged: [r(0, 2000)] },
    { name: 'a gap of 51 ms does not', input: [r(0, 1000), r(1051, 2000)], merged: [r(0, 1000), r(1051, 2000)] },
    { name: 'overlapping ranges merge', input: [r(0, 1000), r(500, 1500)], merged: [r(0, 1500)] },
    { name: 'a range inside another keeps the larger end', input: [r(0, 2000), r(100, 300)], merged: [r(0, 2000)] },
    { name: 'unsorted input is merged as if sorted', input: [r(3000, 4000), r(0, 1000), r(1020, 1500)], merged: [r(0, 1500), r(3000, 4000)] },
    {
      name: 'empty, reversed and not finite ranges are dropped',
      input: [r(500, 500), r(900, 800), r(NaN, 100), r(0, Infinity), r(1000, 1200)],
      merged: [r(1000, 1200)],
    },
    { name: 'nothing', input: [], merged: [] },
  ])('$name', ({ input, merged }) => {
    const before = JSON.stringify(input);
    expect(mergeSpeechRanges(input)).toEqual(merged);
    expect(JSON.stringify(input)).toBe(before);
  });
});

describe('joinSpeechAudio', () => {
  const ones = (n: number) => new Float32Array(n).fill(1);

  it('joins ranges 51 ms apart with 3,200 silent samples; 50 ms apart they become one', () => {
    const audio = ones(32000);
    const apart = joinSpeechAudio(audio, [{ start_ms: 1051, end_ms: 2000 }, { start_ms: 0, end_ms: 1000 }]);
    expect(apart.length).toBe(16000 + 3200 + (32000 - 16816));
    expect(apart.subarray(16000, 19200).every((x) => x === 0)).toBe(true);
    expect(apart[15000]).toBe(1);
    expect(apart[19200 + 5000]).toBe(1);
    expect(joinSpeechAudio(audio, [{ start_ms: 0, end_ms: 1000 }, { start_ms: 1050, end_ms: 2000 }]).length).toBe(32000);
  });

  it('fades each range to exactly 0 at both ends, over at most 128 samples', () => {
    // 200 samples: 100 at each end.
    const short = joinSpeechAudio(ones(1000), [{ start_ms: 0, end_ms: 12.5 }]);
    expect(short.length).toBe(200);
    expect([short[0], short[199]]).toEqual([0, 0]);
    expect(short[50]).toBeCloseTo(50 / 99, 6);
    expect(short[199 - 50]).toBeCloseTo(50 / 99, 6);
    expect([short[99], short[100]]).toEqual([1, 1]);

    const long = joinSpeechAudio(ones(16000), [{ start_ms: 0, end_ms: 500 }]);
    expect([long[0], long[7999]]).toEqual([0, 0]);
    expect(long[64]).toBeCloseTo(64 / 127, 6);
    expect([long[127], long[128], long[7999 - 127]]).toEqual([1, 1, 1]);

    expect(Array.from(joinSpeechAudio(ones(100), [{ start_ms: 0, end_ms: 0.125 }]))).toEqual([0, 0]);
    expect(Array.from(joinSpeechAudio(ones(100), [{ start_ms: 0, end_ms: 0.0625 }]))).toEqual([1]);
  });

  it('cuts a range at the end of the audio and drops one that starts beyond it', () => {
    const audio = ones(16000);
    expect(joinSpeechAudio(audio, [{ start_ms: 500, end_ms: 5000 }]).length).toBe(8000);
    const onlyOne = joinSpeechAudio(audio, [{ start_ms: 0, end_ms: 100 }, { start_ms: 2000, end_ms: 3000 }]);
    expect(onlyOne.length).toBe(1600);
  });

  it('gives the whole audio unchanged when no range lies inside it', () => {
    const audio = ones(1600);
    expect(joinSpeechAudio(audio, [])).toBe(audio);
    expect(joinSpeechAudio(audio, [{ start_ms: 500, end_ms: 600 }])).toBe(audio);
  });
});

describe('filterSessionAudio', () => {
  it('keeps a 1 kHz tone, notches out a 120 Hz hum and lowers a 50 Hz hum by about 10 dB', () => {
    const voice = sine(1000, 0.3, 2);
    const out = filterSessionAudio(mix(voice, sine(120, 0.3, 2), sine(50, 0.3, 2)), RATE);
    expect(out).toBeInstanceOf(Float32Array);
    expect(out.length).toBe(voice.length);
    const ratio = (f: number) => amplitudeAt(out, f) / 0.3;
    expect(ratio(1000)).toBeGreaterThan(0.97);
    expect(ratio(1000)).toBeLessThan(1.03);
    expect(ratio(120)).toBeLessThan(0.01);
    const db50 = 20 * Math.log10(ratio(50));
    expect(db50).toBeGreaterThan(-11);
    expect(db50).toBeLessThan(-8.5);
  });

  it('gates samples under 0.003 of full scale to 0 and leaves louder ones as they are', () => {
    expect(filterSessionAudio(sine(1000, 0.0025, 0.5), RATE).every((x) => x === 0)).toBe(true);
    const out = filterSessionAudio(sine(1000, 0.01, 0.5), RATE);
    const kept = out.filter((x) => x !== 0);
    expect(kept.length).toBeGreaterThan(out.length / 2);
    expect(Math.min(...kept.map(Math.abs))).toBeGreaterThanOrEqual(Math.fround(0.003));
    expect(out.some((x) => x === 0)).toBe(true);
  });

  it('leaves the rest of the audio audible after a NaN or infinite sample', () => {
    const input = sine(1000, 0.3, 2);
    input[1000] = NaN;
    input[5000] = Infinity;
    input[9000] = -Infinity;
    const out = filterSessionAudio(input, RATE);
    expect(out.every(Number.isFinite)).toBe(true);
    expect(amplitudeAt(out, 1000, 16000)).toBeGreaterThan(0.29);
    expect(Number.isNaN(input[1000])).toBe(true); // the caller's samples are not touched
  });
});

describe('buildWavFile', () => {
  it('writes the 44-byte PCM header before the bytes', () => {
    const file = buildWavFile(Uint8Array.from([0x01, 0x02, 0x03, 0x04]));
    // prettier-ignore
    expect(Array.from(file)).toEqual([
      0x52, 0x49, 0x46, 0x46, 40, 0, 0, 0, 0x57, 0x41, 0x56, 0x45, // "RIFF", 36 + 4, "WAVE"
      0x66, 0x6d, 0x74, 0x20, 16, 0, 0, 0, 1, 0, 1, 0, // "fmt ", 16, PCM, mono
      0x80, 0x3e, 0, 0, 0x00, 0x7d, 0, 0, 2, 0, 16, 0, // 16000 Hz, 32000 bytes/s, 2, 16 bits
      0x64, 0x61, 0x74, 0x61, 4, 0, 0, 0, 1, 2, 3, 4, // "data", 4, the samples
    ]);
  });

  it('takes another sample rate and sizes past 64 KiB', () => {
    const file = buildWavFile(new Uint8Array(70000), 8000);
    const view = new DataView(file.buffer);
    expect(file.length).toBe(70044);
    expect([view.getUint32(4, true), view.getUint32(24, true), view.getUint32(28, true), view.getUint32(40, true)]).toEqual([
      70036, 8000, 16000, 70000,
    ]);
  });
});

describe('sessionDownloadName', () => {
  it.each([
    ['3f2a9c1e-77b0-4c1a-9f2e-0a1b2c3d4e5f', '3f2a9c1e-77b0-4c1a-9f2e-0a1b2c3d4e5f-full-session.wav'],
    ['sess_01', 'sess_01-full-session.wav'],
    ['../../.config/autostart/x', 'configautostartx-full-session.wav'],
    ['a b\\c\u202Ed:e\n', 'abcde-full-session.wav'],
    ['会话42', '42-full-session.wav'],
  ])('%j gives %j', (id, name) => {
    expect(sessionDownloadName(id)).toBe(name);
  });
});

describe('saveFullSessionAudio', () => {
  let warn: ReturnType<typeof vi.spyOn>;
  let clicked: Array<{ download: string; href: string; attached: boolean }>;
  let blobs: Blob[];

  beforeEach(() => {
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    clicked = [];
    blobs = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push({ download: this.download, href: this.href, attached: document.body.contains(this) });
    });
    URL.createObjectURL = vi.fn((b: Blob) => {
      blobs.push(b);
      return 'blob:app://main/1';
    });
    URL.revokeObjectURL = vi.fn();
  });
  afterEach(() => {
    // jsdom has no object URLs of its own.
    delete (URL as { createObjectURL?: unknown }).createObjectURL;
    delete (URL as { revokeObjectURL?: unknown }).revokeObjectURL;
  });

  function source(chunks: Float32Array[] | null, ranges: SpeechRange[] = []) {
    const log = vi.fn();
    const s: SessionAudioSource = { getPcmChunks: () => chunks, speechRanges: ranges, log };
    return { s, log };
  }

  it('saves the joined, filtered speech through the core and logs the path', async () => {
    const bridge = installFakeBridge({ save_audio_file: '/opt/app/recordings/20250101_120000_abc.wav' });
    const { s, log } = source([sine(1000, 0.3, 1), sine(1000, 0.3, 1)], [{ start_ms: 1051, end_ms: 2000 }, { start_ms: 0, end_ms: 1000 }]);

    await expect(saveFullSessionAudio('abc-123', s)).resolves.toBe('/opt/app/recordings/20250101_120000_abc.wav');

    const [args] = bridge.callsOf('save_audio_file');
    expect(args!.sessionId).toBe('abc-123');
    const pcm = decodePcm16(args!.pcmBase64 as string);
    expect(pcm.length).toBe(16000 + 3200 + 15184);
    expect(Math.max(...pcm.subarray(17000, 18000).map(Math.abs))).toBe(0); // the pause is silent
    expect(Math.max(...pcm.subarray(8000, 9000))).toBeGreaterThan(9000); // the speech is kept
    expect(log).toHaveBeenCalledWith('[录音] 已保存: /opt/app/recordings/20250101_120000_abc.wav');
    expect(clicked).toEqual([]);
  });

  it.each([
    { name: 'the core rejects', inShell: true },
    { name: 'there is no core to call', inShell: false },
  ])('offers a WAV download under a safe name when $name', async ({ inShell }) => {
    if (inShell) installFakeBridge().fail('save_audio_file', '保存文件失败: 磁盘已满');
    const { s, log } = source([sine(1000, 0.3, 0.5)]);

    await expect(saveFullSessionAudio('../x/会话 7', s)).resolves.toBeUndefined();

    expect(clicked).toEqual([{ download: 'x7-full-session.wav', href: 'blob:app://main/1', attached: true }]);
    expect(document.querySelector('a')).toBeNull();
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:app://main/1');
    expect(blobs[0]!.type).toBe('audio/wav');
    const file = new Uint8Array(await blobs[0]!.arrayBuffer());
    expect(file.length).toBe(44 + 2 * 8000);
    expect(new TextDecoder().decode(file.subarray(0, 4))).toBe('RIFF');
    expect(warn).toHaveBeenCalledTimes(1);
    expect(log).not.toHaveBeenCalled();
  });

  it.each([
    { name: 'no chunks', chunks: null },
    { name: 'an empty chunk list', chunks: [] },
  ])('does nothing with $name', async ({ chunks }) => {
    const bridge = installFakeBridge();
    await expect(saveFullSessionAudio('s', source(chunks).s)).resolves.toBeUndefined();
    expect(bridge.calls).toEqual([]);
    expect(clicked).toEqual([]);
    expect(warn).not.toHaveBeenCalled();
  });

  it('never rejects: any other failure is only a warning', async () => {
    const bridge = installFakeBridge();
    const s: SessionAudioSource = {
      getPcmChunks: () => {
        throw new Error('gone');
      },
      speechRanges: [],
      log: vi.fn(),
    };
    await expect(saveFullSessionAudio('s', s)).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith('[streaming] 导出完整会话 WAV 失败:', expect.any(Error));
    expect(bridge.calls).toEqual([]);
  });
});

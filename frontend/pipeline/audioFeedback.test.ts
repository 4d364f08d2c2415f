import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Feedback = typeof import('./audioFeedback');
type Point = [string, number, number];

const T0 = 5; // the context's clock when a tone is scheduled

interface VoiceRecord {
  wave: string;
  frequency: Point[];
  start: number;
  stop: number;
  gain: number;
}
interface ToneRecord {
  gains: Point[][];
  voices: VoiceRecord[];
}

const ms = (t: number) => Math.round((t - T0) * 1e6) / 1e3;

/** A stand-in AudioContext that records what a tone builds, as the tables of the tones read. */
class SpyContext {
  static instances: SpyContext[] = [];
  static constructorArgs: unknown[][] = [];
  static behaviour: { state: AudioContextState; resume: () => Promise<void>; runsAfterResume?: boolean } = {
    state: 'running',
    resume: () => Promise.resolve(),
  };
  state: AudioContextState = SpyContext.behaviour.state;
  destination = { kind: 'destination' };
  tones: ToneRecord[] = [];
  private gains: Array<{ points: Point[]; connectedToOutput: boolean }> = [];
  private current: ToneRecord | null = null;

  constructor(...args: unknown[]) {
    SpyContext.instances.push(this);
    SpyContext.constructorArgs.push(args);
  }
  /** A tone reads the clock once, when it is scheduled: that starts its record. */
  get currentTime() {
    this.current = { gains: [], voices: [] };
    this.tones.push(this.current);
    this.gains = [];
    return T0;
  }
  resume() {
    return SpyContext.behaviour.resume().then(() => {
      if (SpyContext.behaviour.runsAfterResume !== false) this.state = 'running';
    });
  }
  /** Settles when `settleSuspend` is called; the state turns "suspended" then. */
  suspends = 0;
  settleSuspend = () => {};
  suspend() {
    this.suspends++;
    return new Promise<void>((resolve) => {
      this.settleSuspend = () => {
        this.state = 'suspended';
        resolve();
      };
    });
  }
  private param(points: Point[]) {
    return {
      setValueAtTime: (v: number, t: number) => void points.push(['set', v, ms(t)]),
      linearRampToValueAtTime: (v: number, t: number) => void points.push(['linear', v, ms(t)]),
      exponentialRampToValueAtTime: (v: number, t: number) => void points.push(['exp', v, ms(t)]),
    };
  }
  createGain() {
    const entry = { points: [] as Point[], connectedToOutput: false };
    this.gains.push(entry);
    this.current!.gains.push(entry.points);
    return {
      gain: this.param(entry.points),
      connect: (to: unknown) => {
        entry.connectedToOutput = to === this.destination;
      },
      entry,
    };
  }
  createOscillator() {
    const voice: VoiceRecord = { wave: '', frequency: [], start: NaN, stop: NaN, gain: -1 };
    const tone = this.current!;
    const gains = this.gains;
    return {
      set type(w: string) {
        voice.wave = w;
      },
      frequency: this.param(voice.frequency),
      connect: (to: { entry: { points: Point[]; connectedToOutput: boolean } }) => {
        expect(to.entry.connectedToOutput).toBe(true);
        voice.gain = gains.indexOf(to.entry);
      },
      start: (t: number) => {
        voice.start = ms(t);
      },
      stop: (t: number) => {
        voice.stop = ms(t);
        tone.voices.push(voice);
      },
    };
  }
}

// The tones as the sound design gives them: level = base x 1.6.
const env = (at: number, peak: number, attack: number, hold: number, end: number): Point[] => [
  ['set', 0, at],
  ['linear', peak, at + attack],
  ['set', peak, at + hold],
  ['linear', 0, at + end],
];
const single = (wave: string, frequency: Point[], gain: Point[], stop: number): ToneRecord => ({
  gains: [gain],
  voices: [{ wave, frequency, start: 0, stop, gain: 0 }],
});
const TONES: Record<string, ToneRecord> = {
  'space start': single('sine', [['set', 1200, 0], ['set', 1600, 40]], env(0, 0.48, 10, 60, 100), 100),
  'space stop': single('sine', [['set', 1400, 0], ['exp', 400, 120]], [['set', 0.4, 0], ['linear', 0, 120]], 120),
  'pager start': {
    gains: [env(0, 0.192, 5, 50, 80)],
    voices: [
      { wave: 'square', frequency: [['set', 1000, 0]], start: 0, stop: 80, gain: 0 },
      { wave: 'square', frequency: [['set', 1200, 0]], start: 0, stop: 80, gain: 0 },
    ],
  },
  'pager stop': single('square', [['set', 1100, 0], ['exp', 700, 100]], [['set', 0.16, 0], ['linear', 0, 100]], 100),
  'minimal start': single('square', [['set', 1000, 0]], [['set', 0, 0], ['linear', 0.192, 5], ['linear', 0, 50]], 50),
  'minimal stop': single('square', [['set', 800, 0]], [['set', 0, 0], ['linear', 0.16, 5], ['linear', 0, 60]], 60),
  'bubble start': single('sine', [['set', 400, 0], ['exp', 1200, 80]], [['set', 0, 0], ['linear', 0.4, 10], ['exp', 0.01, 100]], 100),
  'bubble stop': single('sine', [['set', 1000, 0], ['exp', 300, 80]], [['set', 0.48, 0], ['exp', 0.01, 80]], 80),
  'mic error': {
    gains: [env(0, 0.48, 10, 80, 120), env(150, 0.48, 10, 80, 130)],
    voices: [
      { wave: 'sine', frequency: [['set', 440, 0]], start: 0, stop: 120, gain: 0 },
      { wave: 'sine', frequency: [['set', 330, 0]], start: 150, stop: 280, gain: 1 },
    ],
  },
  'connection failed': {
    gains: [env(0, 0.4, 10, 60, 100), env(120, 0.4, 10, 60, 100), env(240, 0.4, 10, 60, 100)],
    voices: [
      { wave: 'sine', frequency: [['set', 523, 0]], start: 0, stop: 100, gain: 0 },
      { wave: 'sine', frequency: [['set', 440, 0]], start: 120, stop: 220, gain: 1 },
      { wave: 'sine', frequency: [['set', 330, 0]], start: 240, stop: 340, gain: 2 },
    ],
  },
};

/** Levels compared to 1e-9: 0.3 x 1.6 is not exactly 0.48 in binary. */
function rounded(tone: ToneRecord | undefined): ToneRecord | undefined {
  const r = (points: Point[]): Point[] => points.map(([k, v, t]) => [k, Math.round(v * 1e9) / 1e9, t]);
  return tone && { gains: tone.gains.map(r), voices: tone.voices.map((v) => ({ ...v, frequency: r(v.frequency) })) };
}

let fb: Feedback;
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
  SpyContext.instances = [];
  SpyContext.constructorArgs = [];
  SpyContext.behaviour = { state: 'running', resume: () => Promise.resolve() };
  vi.stubGlobal('AudioContext', SpyContext);
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.resetModules(); // a fresh queue and no context for every test
  fb = await import('./audioFeedback');
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const tonesPlayed = () => SpyContext.instances.flatMap((c) => c.tones).map(rounded);

describe('tones', () => {
  it.each([
    ['space start', (f: Feedback) => f.playStartSound('space')],
    ['space stop', (f: Feedback) => f.playStopSound('space')],
    ['pager start', (f: Feedback) => f.playStartSound('pager')],
    ['pager stop', (f: Feedback) => f.playStopSound('pager')],
    ['minimal start', (f: Feedback) => f.playStartSound('minimal')],
    ['minimal stop', (f: Feedback) => f.playStopSound('minimal')],
    ['bubble start', (f: Feedback) => f.playStartSound('bubble')],
    ['bubble stop', (f: Feedback) => f.playStopSound('bubble')],
    ['mic error', (f: Feedback) => f.playMicErrorSound()],
    ['connection failed', (f: Feedback) => f.playConnectionFailedSound()],
  ])('%s', async (name, play) => {
    await expect(play(fb)).resolves.toBeUndefined();
    expect(tonesPlayed()).toEqual([TONES[name]]);
    expect(warn).not.toHaveBeenCalled();
  });

  it.each([
    ['no style', (f: Feedback) => f.playStartSound(), 'space start'],
    ['an unknown style', (f: Feedback) => f.playStopSound('trumpet'), 'space stop'],
    ['an inherited property name', (f: Feedback) => f.playStartSound('toString'), 'space start'],
  ])('%s plays the space tone', async (_name, play, expected) => {
    await play(fb);
    expect(tonesPlayed()).toEqual([TONES[expected]]);
  });

  it('lists the four styles in order, "space" first and default', () => {
    expect(fb.SOUND_STYLES.map((s) => s.id)).toEqual(['space', 'pager', 'minimal', 'bubble']);
    expect(fb.SOUND_STYLES[0]).toEqual({ id: 'space', name: '太空通讯', description: '宇宙飞船信号连接/中断的声音' });
    expect(fb.DEFAULT_SOUND_STYLE).toBe('space');
  });
});

describe('the request queue', () => {
  it('uses one context at the output rate for every request and schedules requests in order', async () => {
    const start = fb.playStartSound('minimal');
    const stop = fb.playStopSound('minimal');
    await Promise.all([start, stop]);
    expect(SpyContext.constructorArgs).toEqual([[]]);
    expect(tonesPlayed()).toEqual([TONES['minimal start'], TONES['minimal stop']]);
  });

  it('resumes a suspended context and then plays', async () => {
    SpyContext.behaviour.state = 'suspended';
    await fb.playStartSound();
    expect(tonesPlayed()).toEqual([TONES['space start']]);
  });

  it.each([
    { name: 'the resume is refused', resume: () => Promise.reject(new DOMException('no', 'NotAllowedError')), runs: true },
    { name: 'the context stays suspended', resume: () => Promise.resolve(), runs: false },
  ])('plays nothing and says nothing when $name', async ({ resume, runs }) => {
    SpyContext.behaviour = { state: 'suspended', resume, runsAfterResume: runs };
    await expect(fb.playStartSound()).resolves.toBeUndefined();
    expect(tonesPlayed()).toEqual([]);
    expect(warn).not.toHaveBeenCalled();
  });

  it('releases each caller after 300 ms while the output is slow to start; the tones then sound in order', async () => {
    vi.useFakeTimers();
    let start = () => {};
    SpyContext.behaviour = { state: 'suspended', resume: () => new Promise<void>((r) => (start = r)) };
    const released: string[] = [];
    void fb.playStartSound('pager').then(() => released.push('start'));
    await vi.advanceTimersByTimeAsync(100);
    void fb.playStopSound('pager').then(() => released.push('stop'));

    await vi.advanceTimersByTimeAsync(199);
    expect(released).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(released).toEqual(['start']);
    await vi.advanceTimersByTimeAsync(100);
    expect(released).toEqual(['start', 'stop']);
    expect(tonesPlayed()).toEqual([]);

    start();
    await vi.advanceTimersByTimeAsync(0);
    expect(tonesPlayed()).toEqual([TONES['pager start'], TONES['pager stop']]);
  });

  it('an output that never starts costs each caller at most 300 ms and plays nothing', async () => {
    vi.useFakeTimers();
    SpyContext.behaviour = { state: 'suspended', resume: () => new Promise<void>(() => {}) };
    let released = 0;
    for (let i = 0; i < 3; i++) void fb.playStopSound().then(() => released++);
    await vi.advanceTimersByTimeAsync(300);
    expect(released).toBe(3);
    void fb.playMicErrorSound().then(() => released++);
    await vi.advanceTimersByTimeAsync(300);
    expect(released).toBe(4);
    expect(tonesPlayed()).toEqual([]);
  });

  it('suspends the context once its tones have sounded out and a quiet spell has passed, and resumes it for the next', async () => {
    vi.useFakeTimers();
    await fb.playStartSound('space');
    const [context] = SpyContext.instances;
    const toneMs = Math.max(...TONES['space start']!.voices.map((v) => v.stop));
    // A stop tone within the quiet spell finds the context running and restarts the spell.
    await vi.advanceTimersByTimeAsync(toneMs + fb.TONES_REST_AFTER_MS - 1);
    await fb.playStopSound('space');
    const stopMs = Math.max(...TONES['space stop']!.voices.map((v) => v.stop));
    await vi.advanceTimersByTimeAsync(stopMs + fb.TONES_REST_AFTER_MS - 1);
    expect(context!.suspends).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(context!.suspends).toBe(1);

    // A request while the suspension is under way waits for it, then resumes and plays.
    const resume = vi.spyOn(context!, 'resume');
    const played = fb.playMicErrorSound();
    await vi.advanceTimersByTimeAsync(0);
    expect(resume).not.toHaveBeenCalled();
    context!.settleSuspend();
    await played;
    expect(resume).toHaveBeenCalledTimes(1);
    expect(tonesPlayed()).toEqual([TONES['space start'], TONES['space stop'], TONES['mic error']]);
    expect(SpyContext.instances).toHaveLength(1);
  });

  it('warns about a failing request with its own text and plays the next one', async () => {
    let broken = true;
    const create = SpyContext.prototype.createOscillator;
    vi.spyOn(SpyContext.prototype, 'createOscillator').mockImplementation(function (this: SpyContext) {
      if (broken) {
        broken = false;
        throw new Error('oscillator unavailable');
      }
      return create.call(this);
    });
    await Promise.all([fb.playStopSound('pager'), fb.playConnectionFailedSound()]);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('[audioFeedback] 播放结束提示音失败:', expect.objectContaining({ message: 'oscillator unavailable' }));
    expect(tonesPlayed()[1]).toEqual(TONES['connection failed']);
  });

  it.each([
    ['[audioFeedback] 播放开始提示音失败:', (f: Feedback) => f.playStartSound()],
    ['[audioFeedback] 播放结束提示音失败:', (f: Feedback) => f.playStopSound()],
    ['[audioFeedback] 播放麦克风错误提示音失败:', (f: Feedback) => f.playMicErrorSound()],
    ['[audioFeedback] 播放连接失败提示音失败:', (f: Feedback) => f.playConnectionFailedSound()],
  ])('without an audio output: warns "%s" and resolves', async (text, play) => {
    vi.stubGlobal(
      'AudioContext',
      class {
        constructor() {
          throw new Error('no audio');
        }
      },
    );
    await expect(play(fb)).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith(text, expect.any(Error));
  });
});

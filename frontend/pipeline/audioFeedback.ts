// Short synthesised tones for the start and stop of a recording and for the two errors that
// keep one from starting. Tones are made on request with oscillators; requests play strictly in
// the order they were made, and none ever fails towards its caller.

export interface SoundStyle {
  id: string;
  name: string;
  description: string;
}

export const SOUND_STYLES: readonly SoundStyle[] = [
  { id: 'space', name: '太空通讯', description: '宇宙飞船信号连接/中断的声音' },
  { id: 'pager', name: '传呼机', description: '经典传呼机启动/关闭的声音' },
  { id: 'minimal', name: '简约咖哒', description: '极简的点击声，几乎不可闻' },
  { id: 'bubble', name: '气泡音效', description: '气泡上升/破裂的声音' },
];

export const DEFAULT_SOUND_STYLE = 'space';

/** Every tone's peak is its base level times this. */
export const MASTER_GAIN = 1.6;

/**
 * The longest a caller waits for its request. The recorder awaits the tones at start and stop,
 * and an output that is slow to start (or never starts) must not hold up a recording; the tone
 * still sounds, in order, once the output runs.
 */
const CALLER_WAIT_MS = 300;

/**
 * One automation point, times in ms after the tone's start: "set" puts a value at a time (also
 * used to hold a level until a ramp), the ramps run from the previous value to this one.
 */
type Automation = readonly ['set' | 'linear' | 'exp', number, number];

interface Voice {
  wave: OscillatorType;
  frequency: readonly Automation[];
  /** Index into the tone's gain envelopes; voices may share one gain node. */
  gain: number;
  start: number;
  stop: number;
}

interface Tone {
  gains: readonly (readonly Automation[])[];
  voices: readonly Voice[];
}

const g = (base: number) => base * MASTER_GAIN;

/** Attack to `peak` over `attack` ms, hold until `hold`, release to 0 at `end`, from `at`. */
function envelope(at: number, peak: number, attack: number, hold: number, end: number): Automation[] {
  return [
    ['set', 0, at],
    ['linear', peak, at + attack],
    ['set', peak, at + hold],
    ['linear', 0, at + end],
  ];
}
function constant(hz: number): Automation[] {
  return [['set', hz, 0]];
}
function oneVoice(wave: OscillatorType, frequency: Automation[], gain: Automation[], stop: number): Tone {
  return { gains: [gain], voices: [{ wave, frequency, gain: 0, start: 0, stop }] };
}

type StyleTones = Record<'start' | 'stop', Tone>;

const STYLE_TONES: Readonly<Record<string, StyleTones>> = {
  space: {
    start: oneVoice('sine', [['set', 1200, 0], ['set', 1600, 40]], envelope(0, g(0.3), 10, 60, 100), 100),
    stop: oneVoice('sine', [['set', 1400, 0], ['exp', 400, 120]], [['set', g(0.25), 0], ['linear', 0, 120]], 120),
  },
  pager: {
    start: {
      gains: [envelope(0, g(0.12), 5, 50, 80)],
      voices: [
        { wave: 'square', frequency: constant(1000), gain: 0, start: 0, stop: 80 },
        { wave: 'square', frequency: constant(1200), gain: 0, start: 0, stop: 80 },
      ],
    },
    stop: oneVoice('square', [['set', 1100, 0], ['exp', 700, 100]], [['set', g(0.1), 0], ['linear', 0, 100]], 100),
  },
  minimal: {
    start: oneVoice('square', constant(1000), [['set', 0, 0], ['linear', g(0.12), 5], ['linear', 0, 50]], 50),
    stop: oneVoice('square', constant(800), [['set', 0, 0], ['linear', g(0.1), 5], ['linear', 0, 60]], 60),
  },
  bubble: {
    // The final 0.01 is where an exponential ramp can end (it cannot reach 0); not scaled.
    start: oneVoice(
      'sine',
      [['set', 400, 0], ['exp', 1200, 80]],
      [['set', 0, 0], ['linear', g(0.25), 10], ['exp', 0.01, 100]],
      100,
    ),
    stop: oneVoice('sine', [['set', 1000, 0], ['exp', 300, 80]], [['set', g(0.3), 0], ['exp', 0.01, 80]], 80),
  },
};

const MIC_ERROR_TONE: Tone = {
  gains: [envelope(0, g(0.3), 10, 80, 120), envelope(150, g(0.3), 10, 80, 130)],
  voices: [
    { wave: 'sine', frequency: constant(440), gain: 0, start: 0, stop: 120 },
    { wave: 'sine', frequency: constant(330), gain: 1, start: 150, stop: 280 },
  ],
};

const CONNECTION_FAILED_TONE: Tone = {
  gains: [0, 120, 240].map((at) => envelope(at, g(0.25), 10, 60, 100)),
  voices: [523, 440, 330].map((hz, i) => ({
    wave: 'sine' as const,
    frequency: constant(hz),
    gain: i,
    start: i * 120,
    stop: i * 120 + 100,
  })),
};

function applyAutomation(param: AudioParam, points: readonly Automation[], t0: number): void {
  for (const [kind, value, ms] of points) {
    const t = t0 + ms / 1000;
    if (kind === 'set') param.setValueAtTime(value, t);
    else if (kind === 'linear') param.linearRampToValueAtTime(value, t);
    else param.exponentialRampToValueAtTime(value, t);
  }
}

/** Schedules the tone from the context's current time; does not wait for it to sound. */
function scheduleTone(context: AudioContext, tone: Tone): void {
  const t0 = context.currentTime;
  const gains = tone.gains.map((points) => {
    const node = context.createGain();
    applyAutomation(node.gain, points, t0);
    node.connect(context.destination);
    return node;
  });
  for (const v of tone.voices) {
    const osc = context.createOscillator();
    osc.type = v.wave;
    applyAutomation(osc.frequency, v.frequency, t0);
    osc.connect(gains[v.gain]!);
    osc.start(t0 + v.start / 1000);
    osc.stop(t0 + v.stop / 1000);
  }
}

let feedbackContext: AudioContext | null = null;
let queue: Promise<void> = Promise.resolve();

/**
 * How long the tones' context keeps running after its last tone has sounded out. A running
 * context holds a playback stream open on the sound server and wakes the page's audio thread
 * every few milliseconds, silent or not (a few percent of a core for as long as the app runs),
 * so it is suspended once quiet; the next request resumes it. The wait keeps it running across
 * a usual dictation, so the stop tone does not wait for the output to start again.
 */
export const TONES_REST_AFTER_MS = 30_000;
let restTimer: ReturnType<typeof setTimeout> | undefined;
let soundingUntil = 0;
/** A suspension under way; a request waits for it before resuming the context. */
let resting: Promise<void> | null = null;

function toneLength(tone: Tone): number {
  return Math.max(0, ...tone.voices.map((v) => v.stop));
}

function restWhenQuiet(context: AudioContext, toneMs: number): void {
  soundingUntil = Math.max(soundingUntil, Date.now() + toneMs);
  clearTimeout(restTimer);
  restTimer = setTimeout(() => {
    try {
      const done: Promise<void> = context
        .suspend()
        .catch(() => {})
        .finally(() => {
          if (resting === done) resting = null;
        });
      resting = done;
    } catch {
      // A context that cannot be suspended just keeps running.
    }
  }, soundingUntil - Date.now() + TONES_REST_AFTER_MS);
}

/** The page's one context for tones, at the output's own rate; never closed. */
function getFeedbackContext(): AudioContext {
  if (!feedbackContext) feedbackContext = new AudioContext();
  return feedbackContext;
}

/** Whether the context can play, after asking a suspended one to resume. */
async function ensureContextRunning(context: AudioContext): Promise<boolean> {
  try {
    if (context.state === 'suspended') await context.resume();
    return context.state === 'running';
  } catch {
    return false;
  }
}

/** Chains the task behind every earlier request; its failure never reaches the queue or caller. */
function enqueueSound(task: () => Promise<void>): Promise<void> {
  queue = queue.then(task).catch(() => {});
  return queue;
}

/** The request's own end, or the end of the caller's patience, whichever comes first. */
function waitAtMost(request: Promise<void>, ms: number): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const patience = new Promise<void>((resolve) => (timer = setTimeout(resolve, ms)));
  return Promise.race([request, patience]).finally(() => clearTimeout(timer));
}

function request(tone: () => Tone, warning: string): Promise<void> {
  const done = enqueueSound(async () => {
    try {
      const context = getFeedbackContext();
      clearTimeout(restTimer);
      if (resting) await resting;
      if (!(await ensureContextRunning(context))) return;
      const t = tone();
      scheduleTone(context, t);
      restWhenQuiet(context, toneLength(t));
    } catch (err) {
      console.warn(warning, err);
    }
  });
  return waitAtMost(done, CALLER_WAIT_MS);
}

function tonesOf(style: string): StyleTones {
  return Object.prototype.hasOwnProperty.call(STYLE_TONES, style) ? STYLE_TONES[style]! : STYLE_TONES[DEFAULT_SOUND_STYLE]!;
}

export function playStartSound(style: string = DEFAULT_SOUND_STYLE): Promise<void> {
  return request(() => tonesOf(style).start, '[audioFeedback] 播放开始提示音失败:');
}

export function playStopSound(style: string = DEFAULT_SOUND_STYLE): Promise<void> {
  return request(() => tonesOf(style).stop, '[audioFeedback] 播放结束提示音失败:');
}

export function playMicErrorSound(): Promise<void> {
  return request(() => MIC_ERROR_TONE, '[audioFeedback] 播放麦克风错误提示音失败:');
}

export function playConnectionFailedSound(): Promise<void> {
  return request(() => CONNECTION_FAILED_TONE, '[audioFeedback] 播放连接失败提示音失败:');
}

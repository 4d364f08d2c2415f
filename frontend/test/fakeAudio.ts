import { vi } from 'vitest';

/**
 * Stand-ins for what jsdom lacks of media playback: blob URLs and an audio element that plays,
 * pauses and reports events on request. Every operation goes to `log` in order, as
 * "create URL", "revoke URL", "play URL", "pause URL", "unload URL".
 */
export interface FakeAudio {
  readonly log: string[];
  /** Every audio element that was told to play or pause, oldest first. */
  readonly elements: HTMLAudioElement[];
  /** The next `n` play calls are refused. */
  refusePlay(n?: number): void;
  /** Fires a media event on an element, first setting its duration and position when given. */
  fire(el: HTMLAudioElement, event: string, state?: { duration?: number; currentTime?: number }): void;
}

export function installFakeAudio(): FakeAudio {
  const log: string[] = [];
  const elements: HTMLAudioElement[] = [];
  const paused = new WeakMap<HTMLMediaElement, boolean>();
  const times = new WeakMap<HTMLMediaElement, { duration: number; currentTime: number }>();
  let refusals = 0;
  let nextUrl = 0;
  const srcOf = (el: HTMLMediaElement) => el.getAttribute('src') ?? '';
  const track = (el: HTMLMediaElement) => {
    if (!elements.includes(el as HTMLAudioElement)) elements.push(el as HTMLAudioElement);
  };
  const timeOf = (el: HTMLMediaElement) => {
    let t = times.get(el);
    if (!t) times.set(el, (t = { duration: NaN, currentTime: 0 }));
    return t;
  };

  Object.defineProperty(URL, 'createObjectURL', {
    configurable: true,
    writable: true,
    value: vi.fn((blob: Blob) => {
      const url = `blob:fake/${++nextUrl}`;
      log.push(`create ${url} ${blob.type} ${blob.size}`);
      return url;
    }),
  });
  Object.defineProperty(URL, 'revokeObjectURL', {
    configurable: true,
    writable: true,
    value: vi.fn((url: string) => void log.push(`revoke ${url}`)),
  });

  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
    track(this);
    log.push(`play ${srcOf(this)}`);
    if (refusals > 0) {
      refusals -= 1;
      return Promise.reject(new DOMException('refused', 'NotAllowedError'));
    }
    paused.set(this, false);
    return Promise.resolve();
  });
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(function (this: HTMLMediaElement) {
    track(this);
    log.push(`pause ${srcOf(this)}`);
    paused.set(this, true);
  });
  vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(function (this: HTMLMediaElement) {
    log.push(`unload ${srcOf(this)}`);
  });
  vi.spyOn(HTMLMediaElement.prototype, 'paused', 'get').mockImplementation(function (this: HTMLMediaElement) {
    return paused.get(this) ?? true;
  });
  vi.spyOn(HTMLMediaElement.prototype, 'duration', 'get').mockImplementation(function (this: HTMLMediaElement) {
    return timeOf(this).duration;
  });
  vi.spyOn(HTMLMediaElement.prototype, 'currentTime', 'get').mockImplementation(function (this: HTMLMediaElement) {
    return timeOf(this).currentTime;
  });
  vi.spyOn(HTMLMediaElement.prototype, 'currentTime', 'set').mockImplementation(function (this: HTMLMediaElement, v: number) {
    timeOf(this).currentTime = v;
  });

  return {
    log,
    elements,
    refusePlay(n = 1) {
      refusals = n;
    },
    fire(el, event, state = {}) {
      Object.assign(timeOf(el), state);
      el.dispatchEvent(new Event(event));
    },
  };
}

/** The bytes of a tiny 16 kHz mono 16-bit WAV of `samples` silent samples, in base64. */
export function wavBase64(samples = 16): string {
  const bytes = new Uint8Array(44 + samples * 2);
  const view = new DataView(bytes.buffer);
  const text = (at: number, s: string) => [...s].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
  text(0, 'RIFF');
  view.setUint32(4, 36 + samples * 2, true);
  text(8, 'WAVEfmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, 16000, true);
  view.setUint32(28, 32000, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  text(36, 'data');
  view.setUint32(40, samples * 2, true);
  return btoa(String.fromCharCode(...bytes));
}

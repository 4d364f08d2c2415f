// Pure helpers over captured audio: blocks of 32-bit float samples at 16 kHz, turned into the
// 16-bit PCM payload the core and the server take, measured, and trimmed. Nothing here fails on
// empty input.

/** Rate of every PCM payload between page, core and server. */
export const PCM_SAMPLE_RATE = 16000;

export interface PcmLevel {
  /** Root mean square of the samples; 0 for no samples. */
  rms: number;
  /** Largest absolute sample; 0 for no samples. */
  peak: number;
}

export interface SilenceThresholds {
  rmsThreshold: number;
  peakThreshold: number;
}

/** One float sample as a signed 16-bit value: clamped to -1 … 1, rounded down; not a number is 0. */
function toInt16(x: number): number {
  if (Number.isNaN(x)) return 0;
  const c = x < -1 ? -1 : x > 1 ? 1 : x;
  return c < 0 ? Math.floor(c * 32768) : Math.floor(c * 32767);
}

/** The samples as signed 16-bit little-endian bytes, two per sample in order. */
export function floatToPcm16Bytes(samples: ArrayLike<number>): Uint8Array {
  const bytes = new Uint8Array(samples.length * 2);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < samples.length; i++) view.setInt16(i * 2, toInt16(samples[i]!), true);
  return bytes;
}

/** Standard base64 with '=' fill. */
export function bytesToBase64(bytes: Uint8Array): string {
  // btoa takes a binary string; build it in slices so long recordings don't overflow the
  // argument list of fromCharCode.
  const SLICE = 0x8000;
  let binary = '';
  for (let i = 0; i < bytes.length; i += SLICE) {
    binary += String.fromCharCode(...bytes.subarray(i, i + SLICE));
  }
  return btoa(binary);
}

/** The PCM payload (signed 16-bit little-endian, base64) of float samples; '' for none. */
export function floatToPcm16Base64(samples: ArrayLike<number>): string {
  return bytesToBase64(floatToPcm16Bytes(samples));
}

/** All samples of the chunks, in order, in one array. */
export function concatPcmChunks(chunks: readonly Float32Array[]): Float32Array {
  let total = 0;
  for (const c of chunks) total += c.length;
  const out = new Float32Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

export function measureLevel(samples: ArrayLike<number>): PcmLevel {
  const n = samples.length;
  if (n === 0) return { rms: 0, peak: 0 };
  let sum = 0;
  let peak = 0;
  for (let i = 0; i < n; i++) {
    const x = samples[i]!;
    sum += x * x;
    const a = Math.abs(x);
    if (a > peak) peak = a;
  }
  return { rms: Math.sqrt(sum / n), peak };
}

export function pcmDurationSeconds(sampleCount: number, sampleRate: number): number {
  return sampleCount / sampleRate;
}

export function isTooShort(seconds: number, minimumSeconds: number): boolean {
  return seconds < minimumSeconds;
}

/** Silent only when both levels are under their thresholds. */
export function isSilent(level: PcmLevel, { rmsThreshold, peakThreshold }: SilenceThresholds): boolean {
  return level.rms < rmsThreshold && level.peak < peakThreshold;
}

const TRIM_WINDOW_S = 0.02;
const TRIM_SPEECH_RMS = 0.01;
const TRIM_SPAN_S = 0.8;
const TRIM_MARGIN_S = 0.15;

/**
 * Cuts quiet audio off the end: looks at the last 800 ms in 20 ms windows from the end backwards
 * and keeps 150 ms after the last window loud enough to be speech (or after the start of the
 * scanned tail when none is). At most 650 ms are ever removed.
 */
export function trimTrailingSilence(samples: Float32Array, sampleRate: number): Float32Array {
  const window = Math.round(TRIM_WINDOW_S * sampleRate);
  const margin = Math.round(TRIM_MARGIN_S * sampleRate);
  const span = Math.round(TRIM_SPAN_S * sampleRate);
  const length = samples.length;
  if (window <= 0 || length < 2 * window) return samples;

  const scanStart = Math.max(0, length - span);
  let speechEnd = -1;
  for (let start = length - window; start >= scanStart; start -= window) {
    const end = Math.min(start + window, length);
    if (measureLevel(samples.subarray(start, end)).rms >= TRIM_SPEECH_RMS) {
      speechEnd = end;
      break;
    }
  }
  const cut = Math.min(length, (speechEnd >= 0 ? speechEnd : scanStart) + margin);
  return cut >= length ? samples : samples.subarray(0, cut);
}

const HOTWORD_MAX_UNITS = 20;
const HOTWORD_MAX_COUNT = 50;

/**
 * The user's hotwords: split at ASCII and full-width commas and line feeds, trimmed, at most 20
 * UTF-16 units each (longer ones dropped), first occurrence of each kept, at most 50.
 */
export function parseHotwords(text: string | null | undefined): string[] {
  if (!text || text.trim() === '') return [];
  const seen = new Set<string>();
  const out: string[] = [];
  for (const raw of text.split(/[,，\n]+/)) {
    const word = raw.trim();
    if (word === '' || word.length > HOTWORD_MAX_UNITS || seen.has(word)) continue;
    seen.add(word);
    out.push(word);
    if (out.length === HOTWORD_MAX_COUNT) break;
  }
  return out;
}

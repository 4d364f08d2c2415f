// Keeps a streamed dictation's speech as one WAV recording: the stretches the voice-activity
// detector reported, joined with short pauses, faded at their edges and cleaned of rumble and
// mains hum. The core writes the file; when it cannot, the user gets the same audio as a download.
import { invoke } from '../bridge';
import { bytesToBase64, concatPcmChunks, floatToPcm16Bytes, PCM_SAMPLE_RATE } from './pcm';

/** Milliseconds from the start of the recording, on the voice-activity session's timeline. */
export interface SpeechRange {
  start_ms: number;
  end_ms: number;
}

/** What the streaming session that owns the recording hands the export. */
export interface SessionAudioSource {
  /** The recording's chunks of float samples at 16 kHz, in capture order. */
  getPcmChunks(): readonly Float32Array[] | null | undefined;
  /** One range per segment sent in this session. */
  speechRanges: readonly SpeechRange[];
  /** The session's progress log. */
  log(message: string): void;
}

const MERGE_GAP_MS = 50;
const PAUSE_SAMPLES = 3200; // 200 ms
const FADE_SAMPLES = 128; // 8 ms
const HIGH_PASS_HZ = 85;
const HIGH_PASS_Q = 0.707;
const NOTCH_HZ = 120;
const NOTCH_Q = 10;
const GATE_LEVEL = 0.003;

/**
 * Ranges sorted by start, with ranges that touch or lie at most 50 ms apart joined into one.
 * Ranges that are not finite or not longer than zero are dropped; the input is left as it is.
 */
export function mergeSpeechRanges(ranges: readonly SpeechRange[]): SpeechRange[] {
  const valid = ranges
    .filter((r) => Number.isFinite(r.start_ms) && Number.isFinite(r.end_ms) && r.end_ms > r.start_ms)
    .sort((a, b) => a.start_ms - b.start_ms);
  const out: SpeechRange[] = [];
  for (const r of valid) {
    const last = out[out.length - 1];
    if (last && r.start_ms <= last.end_ms + MERGE_GAP_MS) last.end_ms = Math.max(last.end_ms, r.end_ms);
    else out.push({ start_ms: r.start_ms, end_ms: r.end_ms });
  }
  return out;
}

/** Ramps both ends of samples[start, start + length) linearly to exactly 0 over up to 8 ms. */
function fadeEdges(samples: Float32Array, start: number, length: number): void {
  const f = Math.min(FADE_SAMPLES, Math.floor(length / 2));
  if (f === 0) return;
  const last = start + length - 1;
  if (f === 1) {
    samples[start] = 0;
    samples[last] = 0;
    return;
  }
  for (let k = 0; k < f; k++) {
    const g = k / (f - 1);
    samples[start + k]! *= g;
    samples[last - k]! *= g;
  }
}

interface Biquad {
  b0: number;
  b1: number;
  b2: number;
  a1: number;
  a2: number;
}

// Coefficients of the Audio EQ Cookbook (R. Bristow-Johnson), normalised by a0.
function normalise(b0: number, b1: number, b2: number, a0: number, a1: number, a2: number): Biquad {
  return { b0: b0 / a0, b1: b1 / a0, b2: b2 / a0, a1: a1 / a0, a2: a2 / a0 };
}
function highPass(f0: number, q: number, rate: number): Biquad {
  const w0 = (2 * Math.PI * f0) / rate;
  const cos = Math.cos(w0);
  const alpha = Math.sin(w0) / (2 * q);
  return normalise((1 + cos) / 2, -(1 + cos), (1 + cos) / 2, 1 + alpha, -2 * cos, 1 - alpha);
}
function notch(f0: number, q: number, rate: number): Biquad {
  const w0 = (2 * Math.PI * f0) / rate;
  const cos = Math.cos(w0);
  const alpha = Math.sin(w0) / (2 * q);
  return normalise(1, -2 * cos, 1, 1 + alpha, -2 * cos, 1 - alpha);
}

/** Direct Form I in double precision from silent history; outputs stored as 32-bit floats. */
function runBiquad(input: Float32Array, { b0, b1, b2, a1, a2 }: Biquad): Float32Array {
  const out = new Float32Array(input.length);
  let x1 = 0;
  let x2 = 0;
  let y1 = 0;
  let y2 = 0;
  for (let i = 0; i < input.length; i++) {
    const x = input[i]!;
    const y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    out[i] = y;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
  }
  return out;
}

/**
 * High-pass at 85 Hz, notch at 120 Hz, then a gate that zeroes everything under 0.003 of full
 * scale. A sample that is not a finite number is taken as silence first: once inside a filter's
 * feedback it would turn every later sample into NaN.
 */
export function filterSessionAudio(samples: Float32Array, sampleRate: number): Float32Array {
  const clean = samples.map((x) => (Number.isFinite(x) ? x : 0));
  const out = runBiquad(runBiquad(clean, highPass(HIGH_PASS_HZ, HIGH_PASS_Q, sampleRate)), notch(NOTCH_HZ, NOTCH_Q, sampleRate));
  for (let i = 0; i < out.length; i++) if (Math.abs(out[i]!) < GATE_LEVEL) out[i] = 0;
  return out;
}

/** A 44-byte RIFF/WAVE header (PCM, mono, 16-bit) followed by the bytes. */
export function buildWavFile(pcmBytes: Uint8Array, sampleRate = PCM_SAMPLE_RATE): Uint8Array<ArrayBuffer> {
  const file = new Uint8Array(44 + pcmBytes.length);
  const view = new DataView(file.buffer);
  const ascii = (at: number, text: string) => {
    for (let i = 0; i < text.length; i++) file[at + i] = text.charCodeAt(i);
  };
  ascii(0, 'RIFF');
  view.setUint32(4, 36 + pcmBytes.length, true);
  ascii(8, 'WAVE');
  ascii(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, 'data');
  view.setUint32(40, pcmBytes.length, true);
  file.set(pcmBytes, 44);
  return file;
}

/** The speech ranges as sample spans within `total` samples; empty spans dropped. */
function toSampleSpans(ranges: readonly SpeechRange[], total: number): Array<[number, number]> {
  const spans: Array<[number, number]> = [];
  for (const r of ranges) {
    const start = Math.max(0, Math.floor((r.start_ms * PCM_SAMPLE_RATE) / 1000));
    const end = Math.min(total, Math.ceil((r.end_ms * PCM_SAMPLE_RATE) / 1000));
    if (end > start) spans.push([start, end]);
  }
  return spans;
}

/**
 * The speech of the recording: the merged ranges one after another with 200 ms of silence
 * between them, each faded at both ends. Without any range inside the audio, the audio itself.
 */
export function joinSpeechAudio(audio: Float32Array, ranges: readonly SpeechRange[]): Float32Array {
  const spans = toSampleSpans(mergeSpeechRanges(ranges), audio.length);
  if (spans.length === 0) return audio;
  const speech = spans.reduce((n, [s, e]) => n + e - s, 0);
  const out = new Float32Array(speech + PAUSE_SAMPLES * (spans.length - 1));
  let at = 0;
  for (const [s, e] of spans) {
    out.set(audio.subarray(s, e), at);
    fadeEdges(out, at, e - s);
    at += e - s + PAUSE_SAMPLES;
  }
  return out;
}

/** The download's file name; only letters, digits, '-' and '_' of the server's id are kept. */
export function sessionDownloadName(sessionId: string): string {
  return `${sessionId.replace(/[^A-Za-z0-9_-]/g, '')}-full-session.wav`;
}

function offerDownload(file: Uint8Array<ArrayBuffer>, name: string): void {
  const blob = new Blob([file], { type: 'audio/wav' });
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}

/**
 * Saves the session's speech through the core and answers the file's path; when the core cannot
 * save it, offers it as a download and answers nothing. Never rejects.
 */
export async function saveFullSessionAudio(sessionId: string, session: SessionAudioSource): Promise<string | undefined> {
  try {
    const chunks = session.getPcmChunks();
    if (!chunks || chunks.length === 0) return undefined;
    const joined = joinSpeechAudio(concatPcmChunks(chunks), session.speechRanges);
    const bytes = floatToPcm16Bytes(filterSessionAudio(joined, PCM_SAMPLE_RATE));
    try {
      const path = await invoke('save_audio_file', { pcmBase64: bytesToBase64(bytes), sessionId });
      session.log(`[录音] 已保存: ${path}`);
      return path;
    } catch (err) {
      console.warn('[streaming] 本地保存会话录音失败，改为浏览器下载:', err);
      offerDownload(buildWavFile(bytes, PCM_SAMPLE_RATE), sessionDownloadName(sessionId));
      return undefined;
    }
  } catch (err) {
    console.warn('[streaming] 导出完整会话 WAV 失败:', err);
    return undefined;
  }
}

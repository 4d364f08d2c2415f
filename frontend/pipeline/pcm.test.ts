import { describe, expect, it } from 'vitest';
import {
  concatPcmChunks,
  floatToPcm16Base64,
  isSilent,
  isTooShort,
  measureLevel,
  parseHotwords,
  pcmDurationSeconds,
  trimTrailingSilence,
} from './pcm';

/** The signed 16-bit values of a PCM payload. */
function decodePcm16(b64: string): number[] {
  const bin = atob(b64);
  const view = new DataView(Uint8Array.from(bin, (c) => c.charCodeAt(0)).buffer);
  return Array.from({ length: bin.length / 2 }, (_, i) => view.getInt16(i * 2, true));
}

/** `seconds` of a sine at `amp` followed by `quiet` seconds of silence, at 16 kHz. */
function toneThenSilence(seconds: number, amp: number, quiet = 0): Float32Array {
  const loud = Math.round(seconds * 16000);
  const out = new Float32Array(loud + Math.round(quiet * 16000));
  for (let i = 0; i < loud; i++) out[i] = amp * Math.sin((2 * Math.PI * 440 * i) / 16000);
  return out;
}

describe('floatToPcm16Base64', () => {
  it.each([
    { name: 'full scale both ways', input: [-1, 1], values: [-32768, 32767], b64: 'AID/fw==' },
    { name: 'half scale positive', input: [0.5], values: [16383], b64: '/z8=' },
    { name: 'half scale negative', input: [-0.5], values: [-16384] },
    { name: 'zero', input: [0], values: [0] },
    { name: 'beyond full scale clamps', input: [2, -3, Infinity, -Infinity], values: [32767, -32768, 32767, -32768] },
    { name: 'tiny negative rounds down to -1, tiny positive to 0', input: [-0.00001, 0.00001], values: [-1, 0] },
    { name: 'not a number becomes 0', input: [NaN, 0.5], values: [0, 16383] },
  ])('$name', ({ input, values, b64 }) => {
    const out = floatToPcm16Base64(Float32Array.from(input));
    expect(decodePcm16(out)).toEqual(values);
    if (b64) expect(out).toBe(b64);
  });

  it('lays a known block out little-endian, and no samples give the empty text', () => {
    expect(floatToPcm16Base64(Float32Array.from([0, 0.5, -0.5, 1, -1]))).toBe('AAD/PwDA/38AgA==');
    expect(floatToPcm16Base64(new Float32Array(0))).toBe('');
  });

  it('encodes a recording longer than one encoding slice exactly', () => {
    const samples = toneThenSilence(3, 0.7); // 96000 bytes: several 32 KiB slices
    const out = floatToPcm16Base64(samples);
    expect(out).toMatch(/^[A-Za-z0-9+/]+$/); // 96000 bytes need no fill
    expect(decodePcm16(out)).toEqual(Array.from(samples, (x) => (x < 0 ? Math.floor(x * 32768) : Math.floor(x * 32767))));
  });
});

describe('level and length helpers', () => {
  it('joins chunks in order and measures rms and peak; empty input gives zeros', () => {
    const joined = concatPcmChunks([Float32Array.from([0.5, -1]), new Float32Array(0), Float32Array.from([0.5])]);
    expect(Array.from(joined)).toEqual([0.5, -1, 0.5]);
    expect(concatPcmChunks([])).toHaveLength(0);

    const level = measureLevel(joined);
    expect(level.peak).toBe(1);
    expect(level.rms).toBeCloseTo(Math.sqrt(1.5 / 3), 12);
    expect(measureLevel(new Float32Array(0))).toEqual({ rms: 0, peak: 0 });
  });

  it.each([
    { rms: 0.007, peak: 0.03, silent: false },
    { rms: 0.009, peak: 0.019, silent: false },
    { rms: 0.007, peak: 0.019, silent: true },
    { rms: 0.008, peak: 0.019, silent: false },
    { rms: 0, peak: 0, silent: true },
  ])('isSilent rms $rms peak $peak: $silent', ({ rms, peak, silent }) => {
    expect(isSilent({ rms, peak }, { rmsThreshold: 0.008, peakThreshold: 0.02 })).toBe(silent);
  });

  it('measures a built sine as not silent and built near-silence as silent', () => {
    const thresholds = { rmsThreshold: 0.008, peakThreshold: 0.02 };
    expect(isSilent(measureLevel(toneThenSilence(0.5, 0.3)), thresholds)).toBe(false);
    expect(isSilent(measureLevel(toneThenSilence(0.5, 0.01)), thresholds)).toBe(true);
    // A single click in silence is loud enough by its peak.
    const click = new Float32Array(8000);
    click[4000] = 0.5;
    expect(isSilent(measureLevel(click), thresholds)).toBe(false);
  });

  it.each([
    { seconds: 0.3, min: 0.3, short: false },
    { seconds: 0.2999, min: 0.3, short: true },
    { seconds: pcmDurationSeconds(4800, 16000), min: 0.3, short: false },
    { seconds: pcmDurationSeconds(4799, 16000), min: 0.3, short: true },
  ])('isTooShort($seconds, $min) is $short', ({ seconds, min, short }) => {
    expect(isTooShort(seconds, min)).toBe(short);
  });
});

describe('trimTrailingSilence', () => {
  it.each([
    { name: 'fewer than two windows come back unchanged', signal: () => new Float32Array(639), length: 639 },
    { name: 'a loud last window keeps everything', signal: () => toneThenSilence(2, 0.5), length: 32000 },
    { name: 'no loud window in the last 800 ms: cut 150 ms into the tail', signal: () => toneThenSilence(1, 0.5, 1), length: 21600 },
    { name: 'silent throughout: 150 ms remain', signal: () => new Float32Array(8000), length: 2400 },
    // Speech ends 400 ms before the end: keep 150 ms after the window that holds its end.
    { name: 'speech inside the tail keeps a 150 ms margin', signal: () => toneThenSilence(1.6, 0.5, 0.4), length: 25600 + 2400 },
    // The margin would reach past the end: nothing is cut.
    { name: 'speech 100 ms before the end keeps everything', signal: () => toneThenSilence(1.9, 0.5, 0.1), length: 32000 },
    // Just under the speech threshold counts as silence.
    { name: 'a quiet hum is silence', signal: () => toneThenSilence(2, 0.013), length: 21600 },
  ])('$name', ({ signal, length }) => {
    const input = signal();
    const out = trimTrailingSilence(input, 16000);
    expect(out.length).toBe(length);
    expect(Array.from(out.subarray(0, 100))).toEqual(Array.from(input.subarray(0, 100)));
  });
});

describe('parseHotwords', () => {
  const many = Array.from({ length: 60 }, (_, i) => `词${i}`);
  it.each([
    { name: 'both comma kinds and line feeds, repeats dropped', text: '甲，乙,,丙\n\n甲', words: ['甲', '乙', '丙'] },
    { name: 'pieces are trimmed; CRLF lines work', text: '  alpha , beta\r\n gamma  ', words: ['alpha', 'beta', 'gamma'] },
    { name: 'ideographic comma, semicolon and blanks do not separate', text: '甲、乙;丙 丁', words: ['甲、乙;丙 丁'] },
    { name: 'repeats are exact and case-sensitive', text: 'Word,word,Word', words: ['Word', 'word'] },
    { name: 'a 21-unit word is dropped, a 20-unit one kept', text: `${'长'.repeat(21)},${'短'.repeat(20)}`, words: ['短'.repeat(20)] },
    // One emoji is two UTF-16 units: eleven of them are 22 units.
    { name: 'length counts UTF-16 units', text: `${'😀'.repeat(11)},${'😀'.repeat(10)}`, words: ['😀'.repeat(10)] },
    { name: 'at most 50, the first ones', text: many.join(','), words: many.slice(0, 50) },
    { name: 'repeats do not use up the 50', text: ['x', 'x', ...many].join(','), words: ['x', ...many.slice(0, 49)] },
    { name: 'blanks only', text: '  \n ', words: [] },
    { name: 'separators only', text: ',，\n', words: [] },
    { name: 'empty', text: '', words: [] },
    { name: 'absent', text: undefined, words: [] },
  ])('$name', ({ text, words }) => {
    expect(parseHotwords(text)).toEqual(words);
  });
});

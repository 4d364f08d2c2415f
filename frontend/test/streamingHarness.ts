// What the streaming tests share: a scripted native voice-activity session on the fake bridge,
// a fetch that counts requests in flight and can fail chosen ones, real Ogg/Opus segments, test
// audio, and a driver that moves the fake clock only while the page is not waiting for the network.
import { vi } from 'vitest';
import { oggToneBase64 } from '../../e2e/fakes/cloudServer.mjs';
import type { AudioSegment } from '../bridge';
import type { FakeBridge } from './fakeBridge';

// Taken before any test installs fake timers.
const realSetTimeout = globalThis.setTimeout;
const realNow = Date.now.bind(Date);
export const realSleep = (ms: number) => new Promise<void>((r) => realSetTimeout(r, ms));

export const START = '/api/v1/transcribe_stream/start';
export const APPEND = '/api/v1/transcribe_stream/append';
export const FINALIZE = '/api/v1/transcribe_stream/finalize';
export const CANCEL = '/api/v1/transcribe_stream/cancel';
export const TRANSCRIBE = '/api/v1/transcribe';

/** The timers the streaming code runs on, faked; the fake server's answers still take real time. */
export function useStreamingTimers(extra: ('Date')[] = []): void {
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'performance', ...extra],
  });
}

// ---- audio

const oggCache = new Map<number, string>();
/** One Ogg/Opus stream of `ms` milliseconds, as the native encoder hands a segment over. */
export function ogg(ms: number): string {
  let b64 = oggCache.get(ms);
  if (b64 === undefined) oggCache.set(ms, (b64 = oggToneBase64(ms)));
  return b64;
}

export function segment(startMs: number, endMs: number, format: AudioSegment['audio_format'] = 'audio_ogg_opus'): AudioSegment {
  return { seq: 99, start_ms: startMs, end_ms: endMs, audio_base64: ogg(Math.max(20, endMs - startMs)), audio_format: format };
}

export const BLOCK = 4096;
/** Capture blocks of a 300 Hz tone at amplitude `amp`, `seconds` long (the last one shorter). */
export function toneBlocks(seconds: number, amp = 0.2): Float32Array[] {
  const total = Math.round(seconds * 16000);
  const out: Float32Array[] = [];
  for (let at = 0; at < total; at += BLOCK) {
    const n = Math.min(BLOCK, total - at);
    out.push(Float32Array.from({ length: n }, (_, i) => amp * Math.sin((2 * Math.PI * 300 * (at + i)) / 16000)));
  }
  return out;
}
export function silentBlocks(seconds: number): Float32Array[] {
  return toneBlocks(seconds, 0);
}

/** Samples of a PCM payload (16-bit little-endian, base64). */
export function pcmSamples(b64: string): Int16Array {
  const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  return new Int16Array(bytes.buffer, 0, bytes.length >> 1);
}

// ---- the scripted native session

type PushStep = AudioSegment[] | { fail: string } | Promise<AudioSegment[]>;

export interface ScriptedVad {
  /** The PCM payload of every push, in call order. */
  readonly pushes: string[];
  /** What the next pushes answer, one step each; later pushes close nothing. */
  closeNext(...steps: PushStep[]): void;
  /** The flush's answer (its segments) or its rejection. */
  flushWith(answer: AudioSegment[] | { fail: string }): void;
}

export function scriptVad(bridge: FakeBridge, sessionId = 'vad-1'): ScriptedVad {
  const pushes: string[] = [];
  const steps: PushStep[] = [];
  let flush: AudioSegment[] | { fail: string } = [];
  bridge.answer('vad_stream_start', { session_id: sessionId });
  bridge.answer('vad_stream_push', (args) => {
    pushes.push(String(args.audioBase64));
    const step = steps.shift() ?? [];
    if (step instanceof Promise) {
      return step.then((closed) => ({ closed_segments: closed, buffer_duration_ms: 0, has_pending_speech: false }));
    }
    if ('fail' in step) throw step.fail;
    return { closed_segments: step, buffer_duration_ms: 0, has_pending_speech: false };
  });
  bridge.answer('vad_stream_flush', () => {
    if ('fail' in flush) throw flush.fail;
    return { remaining_segments: flush, total_speech_duration_ms: 0 };
  });
  bridge.answer('vad_stream_cancel', null);
  return {
    pushes,
    closeNext: (...s) => void steps.push(...s),
    flushWith: (answer) => void (flush = answer),
  };
}

// ---- the network

interface Scripted {
  path: string;
  when: (body: Record<string, unknown>) => boolean;
  answer: (forward: () => Promise<Response>) => Response | Promise<Response>;
  times: number;
}

export interface NetworkProbe {
  /** Requests on their way, counted from the call until the answer's headers. */
  inflight(): number;
  /** The fake clock's time at which each request of a path was sent, with its body. */
  sent(path: string): { at: number; body: Record<string, unknown> }[];
  /** Fails the next `times` requests of a path that `when` accepts, as a dead network does. */
  failNext(path: string, times?: number, when?: (body: Record<string, unknown>) => boolean): void;
  /** Answers the next `times` requests of a path with this status and JSON body instead of the server. */
  answerNext(path: string, status: number, body: unknown, times?: number, when?: (body: Record<string, unknown>) => boolean): void;
  /** Holds the next request of a path until the returned function is called; then the server gets it. */
  holdNext(path: string): () => void;
}

/** Wraps fetch: the server still answers every request nobody scripted. */
export function watchNetwork(): NetworkProbe {
  const realFetch = globalThis.fetch;
  let inflight = 0;
  const log: { path: string; at: number; body: Record<string, unknown> }[] = [];
  const scripted: Scripted[] = [];
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(typeof input === 'string' ? input : input instanceof URL ? input.href : input.url);
    const path = url.pathname.replace(/^\/nodes\/[^/]+/, '');
    const body = typeof init?.body === 'string' ? (JSON.parse(init.body) as Record<string, unknown>) : {};
    log.push({ path, at: performance.now(), body });
    const s = scripted.find((x) => x.path === path && x.times > 0 && x.when(body));
    inflight++;
    try {
      if (s) {
        s.times--;
        return await s.answer(() => realFetch(input, init));
      }
      // The body is read here, so that "in flight" lasts until the page has the whole answer.
      const res = await realFetch(input, init);
      const text = await res.text();
      return new Response(text, { status: res.status, statusText: res.statusText, headers: res.headers });
    } finally {
      inflight--;
    }
  });
  const all = () => true;
  return {
    inflight: () => inflight,
    sent: (path) => log.filter((r) => r.path === path).map(({ at, body }) => ({ at, body })),
    failNext(path, times = 1, when = all) {
      scripted.push({ path, when, times, answer: () => Promise.reject(new TypeError('Failed to fetch')) });
    },
    answerNext(path, status, body, times = 1, when = all) {
      scripted.push({
        path,
        when,
        times,
        answer: () => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } }),
      });
    },
    holdNext(path) {
      let release = () => {};
      const gate = new Promise<void>((r) => (release = r));
      scripted.push({ path, when: all, times: 1, answer: (forward) => gate.then(forward) });
      return release;
    },
  };
}

/**
 * Waits in real time until `check` holds while the fake clock runs: the clock moves in steps of
 * `stepMs` whenever no request is on its way, so waits of the page pass in fake time and network
 * answers in real time. A request that stays unanswered for 30 ms of real time (the fake server
 * waiting on a timer of its own, or hung) lets the clock move on too.
 */
export async function driveUntil(check: () => boolean, network: NetworkProbe, what: string, stepMs = 5): Promise<void> {
  const end = realNow() + 20_000;
  let busySince: number | null = null;
  while (!check()) {
    if (realNow() > end) throw new Error(`timed out waiting for ${what}`);
    if (network.inflight() > 0) {
      busySince ??= realNow();
      if (realNow() - busySince < 30) {
        await realSleep(1);
        continue;
      }
    } else {
      busySince = null;
    }
    await vi.advanceTimersByTimeAsync(stepMs);
    await realSleep(0);
  }
}

/** Waits in real time, with the fake clock standing still, until `check` holds. */
export async function waitRealUntil(check: () => boolean, what: string): Promise<void> {
  const end = realNow() + 20_000;
  while (!check()) {
    if (realNow() > end) throw new Error(`timed out waiting for ${what}`);
    await vi.advanceTimersByTimeAsync(0);
    await realSleep(1);
  }
}

/** Lets the page handle every answer until no request is on its way (the clock does not move). */
export async function settleNetwork(network: NetworkProbe): Promise<void> {
  let quiet = 0;
  const end = realNow() + 20_000;
  while (quiet < 2) {
    if (realNow() > end) throw new Error('settleNetwork: requests stay in flight');
    await vi.advanceTimersByTimeAsync(0);
    await realSleep(1);
    quiet = network.inflight() === 0 ? quiet + 1 : 0;
  }
}

/** Settles `work` in the same way. */
export async function drive<T>(work: Promise<T>, network: NetworkProbe, stepMs = 5): Promise<T> {
  let settled = false;
  work.then(
    () => (settled = true),
    () => (settled = true),
  );
  await driveUntil(() => settled, network, 'the work to settle', stepMs);
  return work;
}

/** Runs the fake clock for `ms` in the same way. */
export async function runFor(ms: number, network: NetworkProbe, stepMs = 5): Promise<void> {
  const until = performance.now() + ms;
  await driveUntil(() => performance.now() >= until, network, `${ms} ms`, stepMs);
}

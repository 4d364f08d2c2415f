import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getServerConfig } from './serverConfig';
import {
  INACTIVITY_LIMIT_MS,
  STREAM_LOST_NOTICE,
  STREAM_VAD_CONFIG,
  streamController,
  type StreamControllerOptions,
} from './streamController';
import { quietConsole, startServerForPage, type CloudServer } from '../test/cloudServer';
import type { FakeBridge } from '../test/fakeBridge';
import {
  APPEND,
  CANCEL,
  drive,
  driveUntil,
  FINALIZE,
  pcmSamples,
  runFor,
  scriptVad,
  segment,
  settleNetwork,
  waitRealUntil,
  silentBlocks,
  START,
  toneBlocks,
  useStreamingTimers,
  watchNetwork,
  type NetworkProbe,
  type ScriptedVad,
} from '../test/streamingHarness';

// Segments are decoded by ffmpeg in the fake server; a loaded machine needs more than the default.
vi.setConfig({ testTimeout: 30_000 });

let server: CloudServer;
let bridge: FakeBridge;
let vad: ScriptedVad;
let net: NetworkProbe;
let chunks: Float32Array[];
let log: string[];
let notices: [string, string][];
let errors: string[];

beforeEach(async () => {
  quietConsole();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  ({ server, bridge } = await startServerForPage());
  vad = scriptVad(bridge);
  net = watchNetwork();
  chunks = [];
  log = [];
  notices = [];
  errors = [];
  useStreamingTimers();
});
afterEach(async () => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  await server.stop();
});

function create(extra: Partial<StreamControllerOptions> = {}) {
  return streamController({
    getPcmChunks: () => chunks,
    log: (line) => log.push(line),
    notice: (type, message) => notices.push([type, message]),
    handleError: (text) => errors.push(text),
    enableAIOptimize: false,
    enableTranslate: false,
    translateTarget: '英语',
    aiProcessMode: 'cloud',
    asrLanguage: 'zh',
    hotwords: ['索瓦'],
    ...extra,
  });
}

async function started(extra: Partial<StreamControllerOptions> = {}) {
  const c = create(extra);
  expect(await drive(c.start({ serverConfig: getServerConfig() }), net)).toBe(true);
  return c;
}

/** Captures audio and lets one push tick hand it over (and its append reach the server). */
async function capture(blocks: Float32Array[]) {
  chunks.push(...blocks);
  const pushes = vad.pushes.length;
  await driveUntil(() => vad.pushes.length > pushes, net, 'a push');
  await settleNetwork(net);
}

const appends = () => server.requestsTo(APPEND).map((r) => r.body as { segments: Record<string, unknown>[] });
const appendedSeqs = () => appends().map((b) => b.segments.map((s) => s.seq));
const finalizes = () => server.requestsTo(FINALIZE).map((r) => r.body as Record<string, unknown>);
const cancels = () => server.requestsTo(CANCEL);

describe('start', () => {
  it('opens the server session with the recording choices and then the native session with its configuration', async () => {
    const c = await started({ enableTranslate: true, style: 'minutes', industries: '医疗', userNotes: '备注' });
    const body = server.requestsTo(START)[0]!.body;
    expect(body).toMatchObject({ format: 'audio_ogg_opus', sample_rate: 16000, channels: 1, ai_process_mode: 'cloud' });
    expect(body.options).toMatchObject({
      language: 'zh', enable_translate: true, translate_target: '英语', style: 'minutes', industries: '医疗', user_notes: '备注', hotwords: ['索瓦'],
    });
    expect(bridge.callsOf('vad_stream_start')).toEqual([{ config: STREAM_VAD_CONFIG }]);
    expect(Object.keys(STREAM_VAD_CONFIG)).toEqual([
      'min_silence_ms', 'pad_ms', 'max_segment_ms', 'min_speech_ms', 'enable_opus', 'use_silero', 'silero_threshold',
    ]);
    expect(c.isInitialized()).toBe(true);
    expect(log).toEqual(['[流式] 已启动流式录音模式']);
    c.cleanup();
  });

  it('leaves the AI step out unless the cloud runs it', async () => {
    const c = await started({ enableAIOptimize: true, aiProcessMode: 'local', style: 'minutes', industries: '医疗' });
    const body = server.requestsTo(START)[0]!.body;
    expect(body.ai_process_mode).toBe('off');
    expect(body.options).not.toHaveProperty('industries');
    expect(body.options.style).toBe('standard');
    c.cleanup();
  });

  it.each([
    ['the server refuses', () => (server.faults.status = { [START]: 500 }), '创建流式会话失败: HTTP 500', 0, 0],
    ['the native session cannot open', () => bridge.fail('vad_stream_start', '未找到 silero_vad.onnx'), '未找到 silero_vad.onnx', 1, 1],
  ])('%s: false, and an opened server session is cancelled', async (_name, fault, text, vadStarts, serverCancels) => {
    fault();
    const c = create();
    expect(await drive(c.start({ serverConfig: getServerConfig() }), net)).toBe(false);
    expect(log).toEqual([`[流式] 初始化失败，将使用普通模式: ${text}`]);
    expect(bridge.callsOf('vad_stream_start')).toHaveLength(vadStarts);
    await driveUntil(() => cancels().length === serverCancels, net, 'the cancel');
    await driveUntil(() => net.inflight() === 0, net, 'the cancel answered');
    expect(server.sessions.size).toBe(0);
    expect(c.isInitialized()).toBe(false);
  });

  it('gives up a start that hangs after 3 s; the recording goes on without streaming', async () => {
    server.faults.hang = [START];
    const c = create();
    const result = c.start({ serverConfig: getServerConfig() });
    // The clock must not move while the request travels: the 3 s limit is what is measured.
    await waitRealUntil(() => server.requestsTo(START).length === 1, 'the start request');
    await vi.advanceTimersByTimeAsync(2999);
    let settled = false;
    void result.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toBe(false);
    expect(log).toEqual(['[流式] 初始化失败，将使用普通模式: 流式会话启动超时（3秒）']);
    expect(bridge.callsOf('vad_stream_start')).toHaveLength(0);
  });

  it('cancels a server session that opens after the start was given up', async () => {
    const release = net.holdNext(START);
    const c = create();
    const result = c.start({ serverConfig: getServerConfig() });
    await vi.advanceTimersByTimeAsync(3000);
    expect(await result).toBe(false);
    release();
    await driveUntil(() => cancels().length === 1, net, 'the cancel of the late session');
    await driveUntil(() => net.inflight() === 0, net, 'the cancel answered');
    expect(server.requestsTo(START)).toHaveLength(1);
    expect(server.sessions.size).toBe(0);
    expect(bridge.callsOf('vad_stream_start')).toHaveLength(0);
  });
});

describe('numbering and appends', () => {
  it('numbers the segments 1, 2, 3 … as the pushes answer, one append per push, is_final on the last flushed one', async () => {
    const c = await started();
    vad.closeNext([segment(0, 600), segment(900, 1500)], [], [segment(2600, 3000)]);
    await capture(toneBlocks(0.512));
    await capture(toneBlocks(0.256));
    await capture(toneBlocks(0.256));
    expect(appendedSeqs()).toEqual([[1, 2], [3]]);
    vad.flushWith([segment(3200, 3500)]);
    const out = await drive(c.stopAndFinalize(), net);

    expect(appendedSeqs()).toEqual([[1, 2], [3], [4]]);
    const sent = appends().flatMap((b) => b.segments);
    expect(sent.map((s) => 'is_final' in s)).toEqual([false, false, false, true]);
    expect(sent[3]).toMatchObject({ seq: 4, start_ms: 3200, end_ms: 3500, is_final: true });
    expect(Object.keys(sent[3]!)).toEqual(['seq', 'start_ms', 'end_ms', 'audio_base64', 'is_final']);
    expect(log.filter((l) => l.includes('上传切片'))).toEqual([
      '[流式] 上传切片 seq 1,2',
      '[流式] 上传切片 seq 3',
      '[流式] 上传切片 seq 4 (final: 4)',
    ]);
    expect(finalizes()).toEqual([expect.objectContaining({ wait_missing_ms: 3000, finalize_mode: 'full' })]);
    expect(out.result?.text).toMatch(/^1:\d+ms 2:\d+ms 3:\d+ms 4:\d+ms$/);
    expect(out.streamMeta).toEqual({ dropped_seqs: [], finalize_mode: 'full' });
    expect(log.slice(-1)).toEqual(['[流式] 正在获取最终结果...']);
    expect(notices).toEqual([]);
    // The finalized session is not cancelled.
    await settleNetwork(net);
    expect(cancels()).toHaveLength(0);
  });

  it.each([
    [199, false],
    [200, true],
  ])('a flushed segment of %i ms is appended with is_final: %s; the finalize comes either way', async (ms, appended) => {
    const c = await started();
    vad.closeNext([segment(0, 500)]);
    await capture(toneBlocks(1));
    vad.flushWith([segment(700, 700 + ms)]);
    await drive(c.stopAndFinalize(), net);
    expect(appendedSeqs()).toEqual(appended ? [[1], [2]] : [[1]]);
    expect(appends().flatMap((b) => b.segments).some((s) => s.is_final === true)).toBe(appended);
    expect(finalizes()).toHaveLength(1);
    expect(bridge.callsOf('vad_stream_flush')).toEqual([{ sessionId: 'vad-1', maxEndMs: expect.any(Number) }]);
  });
});

describe('re-sends', () => {
  it('re-sends a seq the server reports missing at once, alone and unchanged', async () => {
    net.failNext(APPEND);
    const c = await started();
    vad.closeNext([segment(0, 500)], [segment(1500, 2000)]);
    await capture(toneBlocks(0.256));
    await capture(toneBlocks(0.256));
    expect(appendedSeqs()).toEqual([[2], [1]]);
    expect(appends()[1]!.segments).toEqual(net.sent(APPEND)[0]!.body.segments);
    const out = await drive(c.stopAndFinalize(), net);
    expect(out.result?.text).toMatch(/^1:\d+ms 2:\d+ms$/);
    expect(appendedSeqs()).toHaveLength(2);
  });

  it('a failed direct append marks its seqs missing: a pass before the finalize re-sends the lost last batch', async () => {
    const c = await started();
    vad.closeNext([segment(0, 500)]);
    await capture(toneBlocks(1));
    vad.flushWith([segment(1500, 1900)]);
    net.failNext(APPEND, 1, (b) => (b.segments as { is_final?: boolean }[]).some((s) => s.is_final));
    const out = await drive(c.stopAndFinalize(), net);
    const finals = net.sent(APPEND).filter((r) => (r.body.segments as { seq: number }[])[0]!.seq === 2);
    expect(finals).toHaveLength(2);
    expect(finals[1]!.body.segments).toEqual(finals[0]!.body.segments);
    expect(out.result?.text).toMatch(/^1:\d+ms 2:\d+ms$/);
    expect(log.some((l) => l.includes('未能补发'))).toBe(false);
    expect(notices).toEqual([]);
  });

  it('runs at most three passes 500 ms apart, then finalizes; what never arrived is announced and kept', async () => {
    bridge.answer('save_audio_file', '/recordings/20240101_120000_abcd1234.wav');
    const c = await started();
    vad.closeNext([segment(0, 500)]);
    await capture(toneBlocks(1));
    vad.flushWith([segment(1500, 1900)]);
    net.failNext(APPEND, 10, (b) => (b.segments as { seq: number }[])[0]!.seq === 2);
    const out = await drive(c.stopAndFinalize(), net);

    const tries = net.sent(APPEND).filter((r) => (r.body.segments as { seq: number }[])[0]!.seq === 2);
    expect(tries).toHaveLength(4); // the direct append and three passes
    const [, p1, p2, p3] = tries.map((t) => t.at);
    for (const gap of [p2! - p1!, p3! - p2!]) {
      expect(gap).toBeGreaterThanOrEqual(500);
      expect(gap).toBeLessThan(560);
    }
    expect(net.sent(FINALIZE)[0]!.at - p3!).toBeGreaterThanOrEqual(500);
    expect(log).toContain('[流式] 警告: 有 1 个切片未能补发');
    expect(log).toContain('[流式] 警告: 网络不稳定导致 1 个切片未能传输，部分内容可能丢失');
    expect(notices).toEqual([['warning', '网络不稳定，部分语音未能识别']]);
    expect(out.result?.text).toMatch(/^1:\d+ms$/);
    expect(out.result?.audio_path).toBe('/recordings/20240101_120000_abcd1234.wav');
    expect(bridge.callsOf('save_audio_file')).toEqual([{ pcmBase64: expect.any(String), sessionId: finalizes()[0]!.session_id }]);
  });

  it('re-sends a seq of a batch that the server answered without taking it', async () => {
    server.faults.dropSeqOnce = [2];
    const c = await started();
    vad.closeNext([segment(0, 500)]);
    await capture(toneBlocks(1));
    vad.flushWith([segment(1500, 1900)]);
    const out = await drive(c.stopAndFinalize(), net);
    expect(appendedSeqs()).toEqual([[1], [2], [2]]);
    expect(out.result?.text).toMatch(/^1:\d+ms 2:\d+ms$/);
    expect(notices).toEqual([]);
  });

  it('treats an expired-session answer to a re-send like any failed re-send', async () => {
    server.faults.dropSeqOnce = [1];
    let seen = 0;
    net.answerNext(APPEND, 410, { success: false, error: { code: 'SESSION_EXPIRED', message: '会话已过期' } }, 1, (b) => {
      const first = (b.segments as { seq: number }[])[0]!.seq === 1;
      return first && ++seen === 2;
    });
    const c = await started();
    vad.closeNext([segment(0, 500)], [segment(1500, 2000)]);
    await capture(toneBlocks(0.256));
    await capture(toneBlocks(0.256));
    expect(c.isInitialized()).toBe(true);
    expect(notices).toEqual([]);
    const out = await drive(c.stopAndFinalize(), net);
    expect(out.result?.text).toMatch(/^1:\d+ms 2:\d+ms$/);
  });
});

describe('expired sessions', () => {
  const expired = (code: string) => ({ success: false, error: { code, message: '会话已过期' } });

  it.each(['SESSION_EXPIRED', 'session_not_found', 'E_INVALID_SESSION_TOKEN'])(
    'an append answered %s gives the session up with one notice; the stop falls back',
    async (code) => {
      net.answerNext(APPEND, 410, expired(code), 2);
      const c = await started();
      vad.closeNext([segment(0, 500)], [segment(800, 1200)]);
      await capture(toneBlocks(0.256));
      await settleNetwork(net);
      expect(notices).toEqual([['warning', STREAM_LOST_NOTICE]]);
      expect(log).toContain('[流式] 录音会话已过期，录音将在结束后整段上传');
      expect(c.isInitialized()).toBe(false);
      expect(cancels()).toHaveLength(1);
      expect(bridge.callsOf('vad_stream_cancel')).toEqual([{ sessionId: 'vad-1' }]);
      // Nothing more goes to either side.
      chunks.push(...toneBlocks(1));
      await runFor(1000, net);
      expect(vad.pushes).toHaveLength(1);
      expect(await drive(c.stopAndFinalize(), net)).toEqual({ fallback: true });
      expect(finalizes()).toHaveLength(0);
      expect(bridge.callsOf('vad_stream_flush')).toHaveLength(0);
      expect(notices).toHaveLength(1);
    },
  );

  it('an append failing with another code changes nothing but the missing seqs', async () => {
    net.answerNext(APPEND, 500, expired('APPEND_FAILED'));
    const c = await started();
    vad.closeNext([segment(0, 500)]);
    await capture(toneBlocks(1));
    expect(c.isInitialized()).toBe(true);
    expect(notices).toEqual([]);
    const out = await drive(c.stopAndFinalize(), net);
    expect(out.result?.text).toMatch(/^1:\d+ms$/);
  });

  it.each(['SESSION_EXPIRED', 'Session_Not_Found', 'X_INVALID_SESSION'])('a finalize answered %s falls back', async (code) => {
    net.answerNext(FINALIZE, 410, expired(code));
    const c = await started();
    vad.closeNext([segment(0, 500)]);
    await capture(toneBlocks(1));
    expect(await drive(c.stopAndFinalize(), net)).toEqual({ fallback: true });
    expect(notices).toEqual([['warning', STREAM_LOST_NOTICE]]);
    expect(errors).toEqual([]);
  });
});

describe('the watchdog', () => {
  it('gives the session up between 55 and 60 s without a successful direct append, counting from the last one', async () => {
    const c = await started();
    vad.closeNext([segment(0, 500)]);
    await runFor(20_000, net, 50);
    await capture(toneBlocks(0.256)); // an append that succeeds at about 20 s
    const appendedAt = net.sent(APPEND)[0]!.at;
    await vi.advanceTimersByTimeAsync(appendedAt + INACTIVITY_LIMIT_MS - 1 - performance.now());
    expect(notices).toEqual([]);
    await vi.advanceTimersByTimeAsync(5001);
    expect(notices).toEqual([['warning', STREAM_LOST_NOTICE]]);
    expect(log).toContain('[流式] 录音会话已超时，录音将在结束后整段上传');
    expect(c.isInitialized()).toBe(false);
    await settleNetwork(net);
    expect(cancels()).toHaveLength(1);
    expect(await drive(c.stopAndFinalize(), net)).toEqual({ fallback: true });
    expect(bridge.callsOf('vad_stream_flush')).toHaveLength(0);
    expect(finalizes()).toHaveLength(0);
  });

  it('runs on the monotonic clock: a jump of the wall clock neither fires nor delays it', async () => {
    vi.useRealTimers();
    useStreamingTimers(['Date']);
    const c = await started();
    vi.setSystemTime(Date.now() + 120_000);
    await vi.advanceTimersByTimeAsync(5000);
    expect(notices).toEqual([]);
    vi.setSystemTime(Date.now() - 3_600_000);
    await vi.advanceTimersByTimeAsync(49_999);
    expect(notices).toEqual([]);
    await vi.advanceTimersByTimeAsync(5001);
    expect(notices).toEqual([['warning', STREAM_LOST_NOTICE]]);
    c.cleanup();
  });
});

describe('the stop', () => {
  const spiky = () => {
    const blocks = silentBlocks(1);
    blocks[1]![7] = 0.021;
    return blocks;
  };
  it.each<[string, () => Float32Array[], boolean]>([ // the audio, and whether it is dropped
    ['0.29 s of speech', () => toneBlocks(0.29), true],
    ['0.3 s of speech', () => toneBlocks(0.3), false],
    ['a silent second', () => silentBlocks(1), true],
    ['a quiet second whose peak reaches 0.02', spiky, false],
  ])('%s', async (_name, blocks, dropped) => {
    const c = await started();
    chunks.push(...blocks());
    const out = await drive(c.stopAndFinalize(), net);
    await settleNetwork(net);
    if (dropped) {
      expect(out).toEqual({});
      expect(notices).toEqual([['info', '未识别到有效语音']]);
      expect(log).toContain('[流式] 静音检测：未识别到有效语音，跳过上传');
      expect(bridge.callsOf('vad_stream_flush')).toHaveLength(0);
      expect(bridge.callsOf('vad_stream_cancel')).toEqual([{ sessionId: 'vad-1' }]);
      expect(finalizes()).toEqual([expect.objectContaining({ wait_missing_ms: 0, finalize_mode: 'full' })]);
      // The finalize first, then the cancel of the session it leaves.
      const order = server.requests.filter((r) => r.method === 'POST').map((r) => r.path);
      expect(order.slice(-2)).toEqual([FINALIZE, CANCEL]);
    } else {
      expect(bridge.callsOf('vad_stream_flush')).toHaveLength(1);
      expect(finalizes()).toEqual([expect.objectContaining({ wait_missing_ms: 3000 })]);
    }
  });

  it('pushes what is left before the flush and flushes up to the trimmed end', async () => {
    const c = await started();
    chunks.push(...toneBlocks(1), ...silentBlocks(1));
    const out = drive(c.stopAndFinalize(), net);
    await out;
    // Everything captured reached the native session, in one push at the stop.
    expect(vad.pushes.map((p) => pcmSamples(p).length).reduce((a, b) => a + b, 0)).toBe(32000);
    // The trim removes at most 650 ms of the silence.
    expect(bridge.callsOf('vad_stream_flush')).toEqual([{ sessionId: 'vad-1', maxEndMs: 1350 }]);
    expect(log).toContain('[流式] 尾部修剪: -650ms');
  });

  it('builds the result from the answer: fallbacks for text and times, no model, dropped segments announced and kept', async () => {
    bridge.answer('save_audio_file', '/recordings/kept.wav');
    net.answerNext(FINALIZE, 200, {
      success: true,
      data: { text: '你好', optimized_text: '您好', model_used: 'm', ai_success: true, ai_rate_limited: false },
      stream_meta: { dropped_seqs: [3, 4] },
    });
    const c = await started();
    chunks.push(...toneBlocks(1));
    const out = await drive(c.stopAndFinalize(), net);
    expect(out.result).toEqual({
      text: '你好', optimized_text: '您好', latency_ms: 0, duration_ms: 0, audio_path: '/recordings/kept.wav', ai_success: true, ai_rate_limited: false,
    });
    expect(Object.keys(out.result!)).toEqual(['text', 'optimized_text', 'latency_ms', 'duration_ms', 'audio_path', 'ai_success', 'ai_rate_limited']);
    expect(out.streamMeta).toEqual({ dropped_seqs: [3, 4] });
    expect(notices).toEqual([['warning', '网络不稳定，部分语音未能识别']]);
    expect(log).toContain('[流式] 警告: 网络不稳定导致 2 个切片未能传输，部分内容可能丢失');
  });

  it('an empty text is announced and still given back', async () => {
    net.answerNext(FINALIZE, 200, { success: true, data: { text: '', latency_ms: 5, duration_ms: 900 } });
    const c = await started();
    chunks.push(...toneBlocks(1));
    const out = await drive(c.stopAndFinalize(), net);
    expect(out.result).toEqual({ text: '', latency_ms: 5, duration_ms: 900 });
    expect(notices).toEqual([['info', '未识别到有效语音']]);
    expect(log).toContain('[流式] 未识别到有效语音');
  });

  it('saves the session speech when asked and names the file in the result', async () => {
    bridge.answer('save_audio_file', '/recordings/session.wav');
    const c = await started({ saveAudioSegments: true });
    vad.closeNext([segment(0, 500)]);
    await capture(toneBlocks(1));
    const out = await drive(c.stopAndFinalize(), net);
    expect(out.result?.audio_path).toBe('/recordings/session.wav');
    expect(bridge.callsOf('save_audio_file')).toEqual([{ pcmBase64: expect.any(String), sessionId: finalizes()[0]!.session_id }]);
    expect(log).toContain('[录音] 已保存: /recordings/session.wav');
  });

  it('a finalize that fails reports the error, cancels the session and falls back with one notice', async () => {
    server.faults.status = { [FINALIZE]: 500 };
    const c = await started();
    chunks.push(...toneBlocks(1));
    expect(await drive(c.stopAndFinalize(), net)).toEqual({ fallback: true });
    expect(errors).toEqual(['finalize 失败: HTTP 500']);
    expect(log).toContain('[流式] 转写失败: finalize 失败: HTTP 500');
    expect(notices).toEqual([['warning', STREAM_LOST_NOTICE]]);
    await settleNetwork(net);
    expect(cancels()).toHaveLength(1);
  });

  it('waits at most 800 ms for appends still on their way', async () => {
    const c = await started();
    vad.closeNext([segment(0, 500)]);
    const release = net.holdNext(APPEND);
    chunks.push(...toneBlocks(1));
    await driveUntil(() => vad.pushes.length === 1, net, 'the push');
    const out = drive(c.stopAndFinalize(), net);
    await driveUntil(() => finalizes().length === 1 || net.sent(FINALIZE).length === 1, net, 'the finalize');
    expect(console.warn).toHaveBeenCalledWith('[streaming] drain 超时，仍有 1 个 pending append');
    release();
    await out;
  });

  it('cleanup can run any number of times and cancels once', async () => {
    const c = await started();
    c.cleanup();
    c.cleanup();
    await settleNetwork(net);
    expect(cancels()).toHaveLength(1);
    expect(bridge.callsOf('vad_stream_cancel')).toHaveLength(1);
    expect(await c.stopAndFinalize()).toEqual({});
  });
});

describe('native sessions that fail', () => {
  it('pushes a refused block again ahead of later audio, and one push at a time', async () => {
    const c = await started();
    let answerSlow: (segs: never[]) => void = () => {};
    vad.closeNext({ fail: 'Silero 推理失败' }, new Promise((r) => (answerSlow = r)));
    const first = toneBlocks(0.256);
    await capture(first);
    const second = toneBlocks(0.256, 0.3);
    await capture(second);
    const [refused, again] = vad.pushes.map(pcmSamples);
    expect(again!.length).toBe(refused!.length + second[0]!.length);
    expect(Array.from(again!.subarray(0, refused!.length))).toEqual(Array.from(refused!));
    // The second push has not answered: no other push starts meanwhile.
    chunks.push(...toneBlocks(0.512));
    await runFor(1000, net);
    expect(vad.pushes).toHaveLength(2);
    answerSlow([]);
    await runFor(250, net);
    expect(vad.pushes).toHaveLength(3);
    expect(pcmSamples(vad.pushes[2]!).length).toBe(2 * 4096);
    expect(notices).toEqual([]);
    c.cleanup();
  });

  it.each<[string, () => void]>([
    ['the native session is gone', () => vad.closeNext({ fail: '会话不存在: vad-1' })],
    ['three pushes in a row are refused', () => vad.closeNext({ fail: 'x' }, { fail: 'x' }, { fail: 'x' })],
    ['a segment comes back as raw PCM', () => vad.closeNext([segment(0, 500, 'pcm_s16le')])],
  ])('%s: the stream is given up and the stop falls back', async (_name, fault) => {
    fault();
    const c = await started();
    for (let i = 0; i < 3 && c.isInitialized(); i++) await capture(toneBlocks(0.256));
    await settleNetwork(net);
    expect(c.isInitialized()).toBe(false);
    expect(notices).toEqual([['warning', STREAM_LOST_NOTICE]]);
    expect(appends()).toHaveLength(0);
    expect(cancels()).toHaveLength(1);
    expect(await drive(c.stopAndFinalize(), net)).toEqual({ fallback: true });
    expect(finalizes()).toHaveLength(0);
  });

  it('a refused flush falls back instead of finalizing without the last words', async () => {
    const c = await started();
    vad.closeNext([segment(0, 500)]);
    await capture(toneBlocks(1));
    vad.flushWith({ fail: '锁失败: poisoned' });
    expect(await drive(c.stopAndFinalize(), net)).toEqual({ fallback: true });
    expect(finalizes()).toHaveLength(0);
    expect(notices).toEqual([['warning', STREAM_LOST_NOTICE]]);
  });

  it('a push that answers after the cleanup appends nothing', async () => {
    const c = await started();
    let answer: (segs: ReturnType<typeof segment>[]) => void = () => {};
    vad.closeNext(new Promise((r) => (answer = r)));
    chunks.push(...toneBlocks(0.256));
    await driveUntil(() => vad.pushes.length === 1, net, 'the push');
    c.cleanup();
    answer([segment(0, 500)]);
    await settleNetwork(net);
    expect(appends()).toHaveLength(0);
    expect(log.some((l) => l.includes('上传切片'))).toBe(false);
  });
});

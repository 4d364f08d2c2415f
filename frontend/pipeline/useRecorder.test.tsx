import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { Providers } from '../test/render';
import { quietConsole, startServerForPage, type CloudServer } from '../test/cloudServer';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import {
  APPEND,
  CANCEL,
  drive,
  driveUntil,
  FINALIZE,
  pcmSamples,
  scriptVad,
  segment,
  settleNetwork,
  silentBlocks,
  START,
  toneBlocks,
  TRANSCRIBE,
  useStreamingTimers,
  watchNetwork,
  type NetworkProbe,
  type ScriptedVad,
} from '../test/streamingHarness';
import { AppEvents, eventBus } from '../shell/eventBus';
import { releaseMicrophone } from './capture';
import { resetServerConfigCache } from './serverConfig';
import { STREAM_LOST_NOTICE } from './streamController';
import { LONG_SESSION_MS, useRecorder, useRecordingElapsed, type RecorderOptions } from './useRecorder';
import * as tones from './audioFeedback';

// Segments are decoded by ffmpeg in the fake server; a loaded machine needs more than the default.
vi.setConfig({ testTimeout: 30_000 });

vi.mock('./audioFeedback', () => ({
  DEFAULT_SOUND_STYLE: 'space',
  playStartSound: vi.fn(() => Promise.resolve()),
  playStopSound: vi.fn(() => Promise.resolve()),
  playMicErrorSound: vi.fn(() => Promise.resolve()),
  playConnectionFailedSound: vi.fn(() => Promise.resolve()),
}));

// ---- the platform's microphone and audio graph

class FakeTrack {
  readyState: MediaStreamTrackState = 'live';
  stop = vi.fn(() => {
    this.readyState = 'ended';
  });
}
class FakeStream {
  tracks = [new FakeTrack()];
  getAudioTracks() {
    return this.tracks;
  }
  getTracks() {
    return this.tracks;
  }
}
class FakeNode {
  connect() {}
  disconnect() {}
}
type Processor = FakeNode & { onaudioprocess: ((e: unknown) => void) | null };
let processors: Processor[] = [];
let failGraph: Error | null = null;
class FakeContext {
  state: AudioContextState = 'running';
  sampleRate: number;
  destination = new FakeNode();
  constructor(options?: AudioContextOptions) {
    this.sampleRate = options?.sampleRate ?? 44100;
  }
  resume() {
    return Promise.resolve();
  }
  close() {
    this.state = 'closed';
    return Promise.resolve();
  }
  createMediaStreamSource() {
    return new FakeNode();
  }
  createScriptProcessor() {
    if (failGraph) throw failGraph;
    const p = Object.assign(new FakeNode(), { onaudioprocess: null }) as Processor;
    processors.push(p);
    return p;
  }
  createGain() {
    return Object.assign(new FakeNode(), { gain: { value: 1 } });
  }
}

/** The microphone hears these blocks, one capture callback each. */
function hear(blocks: Float32Array[]) {
  const p = processors[processors.length - 1]!;
  for (const b of blocks) p.onaudioprocess?.({ inputBuffer: { getChannelData: () => b } });
}

let streams: FakeStream[];
let getUserMedia: ReturnType<typeof vi.fn<(c: unknown) => Promise<unknown>>>;
let devices: { kind: string }[] | Error;
/** bridge.calls.length when each microphone request was made. */
let micRequestedAt: number[];

let server: CloudServer | null;
let bridge: FakeBridge;
let vad: ScriptedVad;
let net: NetworkProbe;
let notices: [string, string][];
let logs: string[];
let errors: string[];
let results: unknown[];

beforeEach(() => {
  vi.clearAllMocks();
  quietConsole();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  processors = [];
  failGraph = null;
  streams = [];
  micRequestedAt = [];
  devices = [{ kind: 'audioinput' }, { kind: 'audiooutput' }];
  getUserMedia = vi.fn(() => {
    micRequestedAt.push(bridge.calls.length);
    const s = new FakeStream();
    streams.push(s);
    return Promise.resolve(s);
  });
  vi.stubGlobal('AudioContext', FakeContext);
  vi.stubGlobal('navigator', {
    mediaDevices: {
      getUserMedia: (c: unknown) => getUserMedia(c),
      enumerateDevices: () => (devices instanceof Error ? Promise.reject(devices) : Promise.resolve(devices)),
    },
  });
  notices = [];
  logs = [];
  errors = [];
  results = [];
  server = null;
  net = watchNetwork();
  useStreamingTimers();
});
afterEach(async () => {
  releaseMicrophone();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  await server?.stop();
});

async function withServer() {
  ({ server, bridge } = await startServerForPage());
  vad = scriptVad(bridge);
  bridge.answer('set_system_mute', null);
}

function render(options: RecorderOptions = {}) {
  return renderHook(
    () =>
      useRecorder({
        onNotice: (type, message) => notices.push([type, message]),
        onLog: (line) => logs.push(line),
        onError: (text) => errors.push(text),
        onTranscribeComplete: (r) => results.push(r),
        enableMicPreload: false,
        enableStreamMode: true,
        ...options,
      }),
    { wrapper: Providers },
  );
}
type Hook = ReturnType<typeof render>;

async function run<T>(hook: Hook, op: (r: Hook['result']['current']) => Promise<T>): Promise<T> {
  let out!: T;
  await act(async () => {
    out = await drive(op(hook.result.current), net);
  });
  return out;
}

const mutes = () => bridge.callsOf('set_system_mute').map((a) => a.mute);
const commandOrder = () => bridge.calls.map((c) => (c.cmd === 'set_system_mute' ? `mute:${c.args.mute}` : c.cmd));

describe('start refusals', () => {
  it('without a server address: the connection tone and the notice, nothing opened', async () => {
    bridge = installFakeBridge({}, { config: { defaultControlPlaneUrl: 'ftp://nowhere' } });
    resetServerConfigCache();
    const hook = render();
    await run(hook, (r) => r.startRecording());
    expect(notices).toEqual([['error', '未配置服务器地址，请先在设置中配置']]);
    expect(tones.playConnectionFailedSound).toHaveBeenCalled();
    expect(getUserMedia).not.toHaveBeenCalled();
    expect(bridge.calls).toEqual([]);
    expect(hook.result.current.isRecording).toBe(false);
  });

  it.each<[string, { kind: string }[] | Error, boolean]>([
    ['a device list with outputs only', [{ kind: 'audiooutput' }], false],
    ['an empty device list', [], true],
    ['a device list that cannot be read', new Error('denied'), true],
  ])('%s', async (_name, list, starts) => {
    await withServer();
    devices = list;
    const hook = render({ enableStreamMode: false });
    await run(hook, (r) => r.startRecording());
    expect(hook.result.current.isRecording).toBe(starts);
    if (!starts) {
      expect(notices).toEqual([['error', '未检测到麦克风设备，请连接麦克风后重试']]);
      expect(tones.playMicErrorSound).toHaveBeenCalled();
      expect(mutes()).toEqual([]);
    }
  });

  it.each<[string, unknown, [string, string]]>([
    ['no microphone', new DOMException('no device', 'NotFoundError'), ['error', '未检测到麦克风设备，请连接麦克风后重试']],
    ['a busy microphone', new DOMException('busy', 'NotReadableError'), ['error', '麦克风被占用或不可用，请关闭占用麦克风的程序后重试']],
    ['a refused permission', new DOMException('denied', 'NotAllowedError'), ['warning', '请允许麦克风权限后重试']],
    ['an insecure page', new DOMException('insecure', 'SecurityError'), ['warning', '请允许麦克风权限后重试']],
    ['anything else', new TypeError('boom'), ['error', '录音失败: boom']],
  ])('%s: the notice, the tone, and the other programs sound again', async (_name, failure, notice) => {
    await withServer();
    getUserMedia.mockImplementation(() => Promise.reject(failure));
    const hook = render();
    await run(hook, (r) => r.startRecording());
    expect(notices).toEqual([notice]);
    expect(tones.playMicErrorSound).toHaveBeenCalledTimes(1);
    expect(mutes()).toEqual([true, false]);
    expect(errors).toEqual([String(failure)]);
    expect(logs).toEqual([`录音失败: ${String(failure)}`]);
    expect(hook.result.current.isRecording).toBe(false);
    // Ready for the next start.
    getUserMedia.mockImplementation(() => Promise.resolve(new FakeStream()));
    await run(hook, (r) => r.startRecording());
    expect(hook.result.current.isRecording).toBe(true);
  });

  it.each([
    [false, 'ended'],
    [true, 'live'],
  ])('a start that fails after the microphone opened, pre-warming %s: the stream is %s', async (preload, state) => {
    await withServer();
    failGraph = new Error('no processor');
    const hook = render({ enableMicPreload: preload });
    await run(hook, (r) => r.startRecording());
    expect(notices).toEqual([['error', '录音失败: no processor']]);
    expect(streams[0]!.tracks[0]!.readyState).toBe(state);
  });
});

describe('a streamed recording', () => {
  it('mutes, opens the microphone, streams, unmutes after the drain, and hands the text over', async () => {
    await withServer();
    const hook = render();
    await run(hook, (r) => r.startRecording());
    expect(hook.result.current.isRecording).toBe(true);
    expect(tones.playStartSound).toHaveBeenCalledWith('space');
    expect(logs).toEqual(['[流式] 已启动流式录音模式', '开始录音...']);

    vad.closeNext([segment(0, 700)]);
    hear(toneBlocks(1.024));
    await driveUntil(() => server!.requestsTo(APPEND).length === 1, net, 'the first append');
    vad.flushWith([segment(1200, 1500)]);
    const stopping = act(async () => {
      const stop = hook.result.current.stopRecording();
      // A block captured during the drain still counts.
      await driveUntil(() => bridge.callsOf('vad_stream_push').length >= 1 && vi.getTimerCount() > 0, net, 'the drain');
      hear(toneBlocks(0.256));
      await drive(stop, net);
    });
    await stopping;

    expect(tones.playStopSound).toHaveBeenCalledWith('space');
    expect(results).toEqual([expect.objectContaining({ text: expect.stringMatching(/^1:\d+ms 2:\d+ms$/) })]);
    expect(hook.result.current).toMatchObject({ isRecording: false, isTranscribing: false, transcribeResult: results[0] });
    expect(logs.at(-1)).toMatch(/^\[流式\] 转写完成: "1:\d+ms 2:\d+ms" \(延迟: \d+ms\)$/);
    // The five blocks of the recording reached the native session, the one of the drain too.
    expect(vad.pushes.map((p) => pcmSamples(p).length).reduce((a, b) => a + b, 0)).toBe(5 * 4096);

    const order = commandOrder();
    expect(order[0]).toBe('mute:true');
    expect(micRequestedAt).toEqual([1]);
    expect(order.slice(1, 2)).toEqual(['vad_stream_start']);
    const unmute = order.indexOf('mute:false');
    expect(unmute).toBeGreaterThan(order.lastIndexOf('vad_stream_push'));
    expect(unmute).toBeLessThan(order.indexOf('vad_stream_flush'));
    expect(mutes()).toEqual([true, false]);
    expect(streams[0]!.tracks[0]!.stop).toHaveBeenCalled();
    expect(notices).toEqual([]);
  });

  it('a cancel: one notice, no tone, both sessions cancelled, the other programs and the microphone released', async () => {
    await withServer();
    const hook = render();
    await run(hook, (r) => r.startRecording());
    hear(toneBlocks(0.512));
    vi.mocked(tones.playStartSound).mockClear();
    await run(hook, (r) => r.cancelRecording());
    await settleNetwork(net);
    expect(notices).toEqual([['info', '已取消录音']]);
    expect(logs).toContain('取消录音...');
    for (const tone of [tones.playStartSound, tones.playStopSound, tones.playMicErrorSound, tones.playConnectionFailedSound]) {
      expect(tone).not.toHaveBeenCalled();
    }
    expect(mutes()).toEqual([true, false]);
    expect(server!.requestsTo(CANCEL)).toHaveLength(1);
    expect(bridge.callsOf('vad_stream_cancel')).toHaveLength(1);
    expect(server!.requestsTo(FINALIZE)).toHaveLength(0);
    expect(streams[0]!.tracks[0]!.readyState).toBe('ended');
    expect(hook.result.current.isRecording).toBe(false);
    expect(results).toEqual([]);
  });

  it('a stream lost mid-way: the capture goes on, and the whole recording is uploaded with one notice', async () => {
    await withServer();
    net.answerNext(APPEND, 410, { success: false, error: { code: 'SESSION_EXPIRED', message: '会话已过期' } });
    const hook = render();
    await run(hook, (r) => r.startRecording());
    vad.closeNext([segment(0, 500)]);
    hear(toneBlocks(0.512));
    await driveUntil(() => notices.length === 1, net, 'the loss');
    expect(hook.result.current.isRecording).toBe(true);
    hear(toneBlocks(2.048, 0.4));
    await run(hook, (r) => r.stopRecording());

    expect(notices).toEqual([['warning', STREAM_LOST_NOTICE]]);
    const uploads = server!.requestsTo(TRANSCRIBE);
    expect(uploads).toHaveLength(1);
    // Everything heard, the audio after the loss included (the trim takes off no more than 650 ms).
    const samples = pcmSamples(uploads[0]!.body.audio_base64).length;
    expect(samples).toBeGreaterThanOrEqual(Math.round(2.56 * 16000) - 10_400);
    expect(Math.max(...Array.from(pcmSamples(uploads[0]!.body.audio_base64)).map(Math.abs)) / 32768).toBeGreaterThan(0.35);
    expect(results).toEqual([expect.objectContaining({ text: expect.stringMatching(/^\d+ms$/) })]);
    expect(logs).toContain('[流式] 改为整段上传录音');
    expect(mutes()).toEqual([true, false]);
  });

  it('a finalize that fails after the speech was saved: the whole upload hands over the saved recording', async () => {
    await withServer();
    bridge.answer('save_audio_file', '/recordings/session.wav');
    server!.faults.status = { [FINALIZE]: 502 };
    const hook = render({ saveAudioSegments: true });
    await run(hook, (r) => r.startRecording());
    vad.closeNext([segment(0, 700)]);
    hear(toneBlocks(1.024));
    await driveUntil(() => server!.requestsTo(APPEND).length === 1, net, 'the first append');
    await run(hook, (r) => r.stopRecording());

    expect(notices).toEqual([['warning', STREAM_LOST_NOTICE]]);
    expect(server!.requestsTo(TRANSCRIBE)).toHaveLength(1);
    expect(bridge.callsOf('save_audio_file')).toHaveLength(1);
    expect(results).toEqual([expect.objectContaining({ text: expect.stringMatching(/^\d+ms$/), audio_path: '/recordings/session.wav' })]);
  });

  it('a start that hangs: the recording starts after 3 s without streaming and is uploaded whole', async () => {
    await withServer();
    server!.faults.hang = [START];
    const hook = render();
    await run(hook, (r) => r.startRecording());
    expect(notices).toEqual([['warning', '流式模式不可用，已回退到普通模式']]);
    expect(logs).toContain('流式模式初始化失败，将使用普通模式');
    hear(toneBlocks(1));
    await run(hook, (r) => r.stopRecording());
    expect(server!.requestsTo(TRANSCRIBE)).toHaveLength(1);
    expect(results).toHaveLength(1);
  });
});

describe('the one-shot upload', () => {
  it('uploads the recording and hands over even a blank text', async () => {
    await withServer();
    const hook = render({ enableStreamMode: false, asrLanguage: 'en', hotwordsInput: 'a,b' });
    await run(hook, (r) => r.startRecording());
    hear(toneBlocks(1.024));
    await run(hook, (r) => r.stopRecording());
    const body = server!.requestsTo(TRANSCRIBE)[0]!.body;
    expect(body.options).toMatchObject({ language: 'en', hotwords: ['a', 'b'] });
    expect(results).toEqual([expect.objectContaining({ text: expect.stringMatching(/^\d+ms$/) })]);
    expect(logs).toContain('使用云端 ASR: ' + server!.url);
    expect(logs.some((l) => /^录音结束，时长: 1\.\ds, 采样点: \d+$/.test(l))).toBe(true);
  });

  it.each<[string, () => Float32Array[]]>([
    ['0.29 s', () => toneBlocks(0.29)],
    ['silence', () => silentBlocks(1)],
  ])('%s is not uploaded', async (_name, blocks) => {
    await withServer();
    const hook = render({ enableStreamMode: false });
    await run(hook, (r) => r.startRecording());
    // The drain counts at most one block after the stop began: hand everything over before.
    hear(blocks());
    await run(hook, (r) => r.stopRecording());
    expect(server!.requestsTo(TRANSCRIBE)).toHaveLength(0);
    expect(notices).toEqual([['info', '未识别到有效语音']]);
  });

  it('a failed upload keeps the recording as a file and names it', async () => {
    await withServer();
    bridge.answer('save_audio_file', '/opt/sorvanel/recordings/20240101_120000_1a2b3c4d.wav');
    server!.faults.status = { [TRANSCRIBE]: 500 };
    const hook = render({ enableStreamMode: false, saveAudioSegments: false });
    await run(hook, (r) => r.startRecording());
    hear(toneBlocks(1.024));
    await run(hook, (r) => r.stopRecording());
    expect(notices).toEqual([['error', '转写失败: HTTP 500，录音已保存: /opt/sorvanel/recordings/20240101_120000_1a2b3c4d.wav']]);
    const saved = bridge.callsOf('save_audio_file');
    expect(saved).toHaveLength(1);
    expect(pcmSamples(saved[0]!.pcmBase64 as string).length).toBeGreaterThan(14_000);
    expect(errors).toEqual(['Error: HTTP 500']);
    expect(results).toEqual([]);
    expect(hook.result.current.isTranscribing).toBe(false);
  });

  it('a network failure says so when the file cannot be saved either, and has the server checked again', async () => {
    await withServer();
    bridge.fail('save_audio_file', '保存文件失败: disk full');
    net.failNext(TRANSCRIBE);
    const changed = vi.fn();
    const off = eventBus.on(AppEvents.SERVER_CONNECTION_CHANGED, changed);
    const hook = render({ enableStreamMode: false });
    await run(hook, (r) => r.startRecording());
    hear(toneBlocks(1.024));
    await run(hook, (r) => r.stopRecording());
    off();
    expect(notices).toEqual([['error', '转写失败: Failed to fetch（录音保存失败: 保存文件失败: disk full）']]);
    expect(changed).toHaveBeenCalledTimes(1);
  });
});

describe('every way out', () => {
  it('gives the other programs their sound back when the stop sequence throws', async () => {
    await withServer();
    const hook = render({ enableStreamMode: false });
    await run(hook, (r) => r.startRecording());
    vi.mocked(tones.playStopSound).mockImplementationOnce(() => Promise.reject(new Error('no output')));
    hear(toneBlocks(1));
    await run(hook, (r) => r.stopRecording());
    expect(mutes()).toEqual([true, false]);
    expect(streams[0]!.tracks[0]!.readyState).toBe('ended');
    expect(hook.result.current).toMatchObject({ isRecording: false, isTranscribing: false });
    await run(hook, (r) => r.startRecording());
    expect(hook.result.current.isRecording).toBe(true);
  });

  it('gives the other programs their sound back when the page goes away', async () => {
    await withServer();
    const hook = render();
    await run(hook, (r) => r.startRecording());
    window.dispatchEvent(new Event('pagehide'));
    expect(mutes()).toEqual([true, false]);
  });

  it('a start cancelled while the microphone opens closes it again once it arrives', async () => {
    await withServer();
    let open: (s: FakeStream) => void = () => {};
    getUserMedia.mockImplementation(() => new Promise((r) => (open = r)));
    const hook = render();
    const starting = act(() => hook.result.current.startRecording());
    await driveUntil(() => getUserMedia.mock.calls.length === 1, net, 'the microphone request');
    await run(hook, (r) => r.cancelRecording());
    const stream = new FakeStream();
    open(stream);
    await starting;
    expect(stream.tracks[0]!.readyState).toBe('ended');
    expect(processors).toHaveLength(0);
    expect(mutes()).toEqual([true, false]);
    expect(notices).toEqual([['info', '已取消录音']]);
    expect(hook.result.current.isRecording).toBe(false);
  });

  it("an older recording's stop, cancelled meanwhile, leaves the next recording alone", async () => {
    await withServer();
    const hook = render({ enableStreamMode: false });
    await run(hook, (r) => r.startRecording());
    hear(toneBlocks(1));
    let toneDone: () => void = () => {};
    vi.mocked(tones.playStopSound).mockImplementationOnce(() => new Promise<void>((r) => (toneDone = r)));
    let firstStop!: Promise<void>;
    act(() => {
      firstStop = hook.result.current.stopRecording();
    });
    await run(hook, (r) => r.cancelRecording());
    await run(hook, (r) => r.startRecording());
    expect(streams).toHaveLength(2);

    toneDone();
    await act(async () => {
      await drive(firstStop, net);
    });
    // The second recording still records, with its microphone open and the other programs quiet.
    expect(hook.result.current.isRecording).toBe(true);
    expect(streams[1]!.tracks[0]!.readyState).toBe('live');
    expect(mutes()).toEqual([true, false, true]);
    hear(toneBlocks(1.024, 0.3));
    await run(hook, (r) => r.stopRecording());
    const uploaded = server!.requestsTo(TRANSCRIBE);
    expect(uploaded).toHaveLength(1);
    expect(results).toHaveLength(1);
    expect(logs.filter((l) => l === '录音已取消，丢弃结果')).toHaveLength(0);
  });

  it('keeps the stream open after stop and cancel when pre-warming is on', async () => {
    await withServer();
    const hook = render({ enableMicPreload: true, enableStreamMode: false });
    await run(hook, (r) => r.startRecording());
    hear(toneBlocks(1));
    await run(hook, (r) => r.stopRecording());
    await run(hook, (r) => r.startRecording());
    await run(hook, (r) => r.cancelRecording());
    expect(getUserMedia).toHaveBeenCalledTimes(1);
    expect(streams[0]!.tracks[0]!.readyState).toBe('live');
  });
});

describe('useRecordingElapsed', () => {
  it('counts on the monotonic clock and announces a long recording once per recording', async () => {
    const long = vi.fn();
    const off = eventBus.on(AppEvents.RECORDING_LONG_SESSION, long);
    const hook = renderHook(({ on }) => useRecordingElapsed(on), { initialProps: { on: true } });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(hook.result.current).toBe(1000);
    await act(() => vi.advanceTimersByTimeAsync(LONG_SESSION_MS - 1001));
    expect(long).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(long).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(600_000));
    expect(long).toHaveBeenCalledTimes(1);

    hook.rerender({ on: false });
    expect(hook.result.current).toBe(0);
    hook.rerender({ on: true });
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(hook.result.current).toBe(250);
    await act(() => vi.advanceTimersByTimeAsync(LONG_SESSION_MS));
    expect(long).toHaveBeenCalledTimes(2);
    off();
    hook.unmount();
  });
});

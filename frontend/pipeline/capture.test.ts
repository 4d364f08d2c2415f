import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Capture = typeof import('./capture');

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

/** A getUserMedia whose requests the test answers one by one. */
function fakeMediaDevices() {
  const requests: Array<{ constraints: MediaStreamConstraints; resolve(s: FakeStream): void; reject(e: unknown): void }> = [];
  const getUserMedia = vi.fn(
    (constraints: MediaStreamConstraints) =>
      new Promise<FakeStream>((resolve, reject) => requests.push({ constraints, resolve, reject })),
  );
  vi.stubGlobal('navigator', { mediaDevices: { getUserMedia } });
  return { getUserMedia, requests };
}

class FakeNode {
  connections: unknown[] = [];
  connect = vi.fn((to: unknown) => void this.connections.push(to));
  disconnect = vi.fn();
}
class FakeContext {
  static made: FakeContext[] = [];
  /** The state a new context starts in; the platform starts its output in the background. */
  static initialState: AudioContextState = 'running';
  state: AudioContextState = FakeContext.initialState;
  private listeners = new Set<() => void>();
  addEventListener = vi.fn((type: string, f: () => void) => type === 'statechange' && this.listeners.add(f));
  removeEventListener = vi.fn((type: string, f: () => void) => type === 'statechange' && this.listeners.delete(f));
  /** The platform's own change of state, as its output starts. */
  become(state: AudioContextState) {
    this.state = state;
    for (const f of [...this.listeners]) f();
  }
  sampleRate: number;
  destination = new FakeNode();
  resume = vi.fn(() => {
    this.state = 'running';
    return Promise.resolve();
  });
  suspend = vi.fn(() => {
    this.state = 'suspended';
    return Promise.resolve();
  });
  close = vi.fn(() => {
    this.state = 'closed';
    return Promise.resolve();
  });
  processorArgs: number[] = [];
  constructor(options?: AudioContextOptions) {
    this.sampleRate = options?.sampleRate ?? 44100;
    FakeContext.made.push(this);
  }
  createMediaStreamSource = vi.fn(() => new FakeNode());
  createScriptProcessor = vi.fn((...args: number[]) => {
    this.processorArgs = args;
    return Object.assign(new FakeNode(), { onaudioprocess: null as null | ((e: unknown) => void) });
  });
  createGain = vi.fn(() => Object.assign(new FakeNode(), { gain: { value: 1 } }));
}

let cap: Capture;
beforeEach(async () => {
  FakeContext.made = [];
  FakeContext.initialState = 'running';
  vi.stubGlobal('AudioContext', FakeContext);
  vi.resetModules(); // no context, stream or request left from another test
  cap = await import('./capture');
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('getCaptureContext', () => {
  it('creates one 16 kHz context and hands it out again', () => {
    const ctx = cap.getCaptureContext();
    expect(ctx.sampleRate).toBe(16000);
    expect(cap.getCaptureContext(16000)).toBe(ctx);
    expect(FakeContext.made).toHaveLength(1);
  });

  it('asks a suspended context to resume without waiting and returns that same context', () => {
    const ctx = cap.getCaptureContext() as unknown as FakeContext;
    ctx.state = 'suspended';
    ctx.resume.mockReturnValue(new Promise(() => {}));
    expect(cap.getCaptureContext()).toBe(ctx);
    expect(ctx.resume).toHaveBeenCalledTimes(1);
  });

  it('a refused resume is no unhandled failure', async () => {
    const ctx = cap.getCaptureContext() as unknown as FakeContext;
    ctx.state = 'suspended';
    ctx.resume.mockReturnValue(Promise.reject(new Error('refused')));
    expect(cap.getCaptureContext()).toBe(ctx);
    await Promise.resolve();
  });

  it('replaces a closed context, and one of another rate after closing it', () => {
    const first = cap.getCaptureContext() as unknown as FakeContext;
    first.state = 'closed';
    const second = cap.getCaptureContext() as unknown as FakeContext;
    expect(second).not.toBe(first);
    expect(first.close).not.toHaveBeenCalled();

    second.close.mockImplementation(() => {
      throw new Error('cannot close');
    });
    const third = cap.getCaptureContext(48000);
    expect(second.close).toHaveBeenCalled();
    expect(third.sampleRate).toBe(48000);
    expect(FakeContext.made).toHaveLength(3);
  });
});

describe('getMicrophoneStream', () => {
  it('asks for 16 kHz mono with echo cancellation and noise suppression, once for callers at the same time', async () => {
    const { getUserMedia, requests } = fakeMediaDevices();
    const a = cap.getMicrophoneStream();
    const b = cap.getMicrophoneStream();
    expect(getUserMedia).toHaveBeenCalledTimes(1);
    expect(requests[0]!.constraints).toEqual({
      audio: { sampleRate: 16000, channelCount: 1, echoCancellation: true, noiseSuppression: true },
    });
    const stream = new FakeStream();
    requests[0]!.resolve(stream);
    expect(await a).toBe(stream);
    expect(await b).toBe(stream);
    // Cached while live: no new request.
    expect(await cap.getMicrophoneStream()).toBe(stream);
    expect(getUserMedia).toHaveBeenCalledTimes(1);
  });

  it('asks again once the first track has ended, without stopping the old stream', async () => {
    const { getUserMedia, requests } = fakeMediaDevices();
    const old = new FakeStream();
    const p = cap.getMicrophoneStream();
    requests[0]!.resolve(old);
    await p;
    old.tracks[0]!.readyState = 'ended';
    const next = cap.getMicrophoneStream();
    expect(getUserMedia).toHaveBeenCalledTimes(2);
    const fresh = new FakeStream();
    requests[1]!.resolve(fresh);
    expect(await next).toBe(fresh);
    expect(old.tracks[0]!.stop).not.toHaveBeenCalled();
  });

  it('hands the platform error unchanged to every waiting caller; the next call asks anew', async () => {
    const { getUserMedia, requests } = fakeMediaDevices();
    const error = new DOMException('Permission denied', 'NotAllowedError');
    const a = cap.getMicrophoneStream();
    const b = cap.getMicrophoneStream();
    requests[0]!.reject(error);
    await expect(a).rejects.toBe(error);
    await expect(b).rejects.toBe(error);
    void cap.getMicrophoneStream();
    expect(getUserMedia).toHaveBeenCalledTimes(2);
  });

  it('rejects, not throws, where the page has no media devices', async () => {
    vi.stubGlobal('navigator', {});
    const p = cap.getMicrophoneStream();
    await expect(p).rejects.toBeInstanceOf(TypeError);
  });
});

describe('releaseMicrophone', () => {
  it('stops every track of the cached stream, and the next call asks again', async () => {
    const { getUserMedia, requests } = fakeMediaDevices();
    const stream = new FakeStream();
    stream.tracks.push(new FakeTrack());
    const p = cap.getMicrophoneStream();
    requests[0]!.resolve(stream);
    await p;
    cap.releaseMicrophone();
    expect(stream.tracks.map((t) => t.stop.mock.calls.length)).toEqual([1, 1]);
    void cap.getMicrophoneStream();
    expect(getUserMedia).toHaveBeenCalledTimes(2);
    cap.releaseMicrophone(); // nothing cached: nothing to do
  });

  it('leaves a request under way alone: the stream that then arrives is cached', async () => {
    const { getUserMedia, requests } = fakeMediaDevices();
    const p = cap.getMicrophoneStream();
    cap.releaseMicrophone();
    const stream = new FakeStream();
    requests[0]!.resolve(stream);
    await p;
    expect(stream.tracks[0]!.stop).not.toHaveBeenCalled();
    expect(await cap.getMicrophoneStream()).toBe(stream);
    expect(getUserMedia).toHaveBeenCalledTimes(1);
  });
});

describe('releaseMicrophone and the capture context', () => {
  async function openStream() {
    const { requests } = fakeMediaDevices();
    const opening = cap.getMicrophoneStream();
    requests[0]!.resolve(new FakeStream());
    return opening;
  }

  it('closes the context a recording ran in and has a fresh one of the same rate ready', async () => {
    const ctx = cap.getCaptureContext() as unknown as FakeContext;
    const stream = await openStream();
    cap.createPcmCapture({ audioContext: ctx as unknown as AudioContext, stream, onPcmChunk: () => {} }).stopAndDisconnect();
    cap.releaseMicrophone();
    expect(ctx.close).toHaveBeenCalledTimes(1);
    expect(FakeContext.made).toHaveLength(2);
    const next = cap.getCaptureContext();
    expect(next).toBe(FakeContext.made[1]);
    expect(next.sampleRate).toBe(16000);
    // The next recording builds its graph in the fresh context.
    const again = await openStream();
    cap.createPcmCapture({ audioContext: next, stream: again, onPcmChunk: () => {} });
    expect((next as unknown as FakeContext).createMediaStreamSource).toHaveBeenCalledWith(again);
  });

  it.each([
    ['the stream never fed the capture context', false],
    ["the stream's source sits in a context of the caller's own", true],
  ])('keeps the capture context when %s', async (_case, ownContext) => {
    const ctx = cap.getCaptureContext() as unknown as FakeContext;
    const stream = await openStream();
    if (ownContext) cap.createPcmCapture({ audioContext: new FakeContext() as unknown as AudioContext, stream, onPcmChunk: () => {} });
    cap.releaseMicrophone();
    expect(ctx.close).not.toHaveBeenCalled();
    expect(cap.getCaptureContext()).toBe(ctx);
  });
});

describe('preloadMicrophone', () => {
  it('does its work on the next turn: the context, then the stream', async () => {
    vi.useFakeTimers();
    const { getUserMedia, requests } = fakeMediaDevices();
    cap.preloadMicrophone();
    expect(FakeContext.made).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(FakeContext.made.map((c) => c.sampleRate)).toEqual([16000]);
    expect(getUserMedia).toHaveBeenCalledTimes(1);
    // A recording starting meanwhile shares the request.
    const forRecording = cap.getMicrophoneStream();
    const stream = new FakeStream();
    requests[0]!.resolve(stream);
    expect(await forRecording).toBe(stream);
    expect(getUserMedia).toHaveBeenCalledTimes(1);
  });

  it('switched off: still makes the context, and closes a cached stream', async () => {
    vi.useFakeTimers();
    const { getUserMedia, requests } = fakeMediaDevices();
    const p = cap.getMicrophoneStream();
    const stream = new FakeStream();
    requests[0]!.resolve(stream);
    await p;
    cap.preloadMicrophone(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(FakeContext.made).toHaveLength(1);
    expect(stream.tracks[0]!.stop).toHaveBeenCalled();
    expect(getUserMedia).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['at start, with the microphone kept closed', false],
    ['at start, with the microphone kept open', true],
  ])('suspends the context no microphone feeds yet: %s', async (_case, enabled) => {
    vi.useFakeTimers();
    const { requests } = fakeMediaDevices();
    cap.preloadMicrophone(enabled);
    await vi.advanceTimersByTimeAsync(0);
    requests[0]?.resolve(new FakeStream());
    await vi.advanceTimersByTimeAsync(0);
    const [ctx] = FakeContext.made;
    expect(ctx!.suspend).toHaveBeenCalledTimes(1);
    expect(ctx!.state).toBe('suspended');
  });

  it('lets a new context start before suspending it, unless a recording asks for it meanwhile', async () => {
    vi.useFakeTimers();
    const { requests } = fakeMediaDevices();
    FakeContext.initialState = 'suspended';
    cap.preloadMicrophone(false);
    await vi.advanceTimersByTimeAsync(0);
    const ctx = FakeContext.made[0]!;
    expect(ctx.suspend).not.toHaveBeenCalled();
    ctx.become('running');
    expect(ctx.suspend).toHaveBeenCalledTimes(1);

    // A recording in it, then the release: the fresh context has not started when the next
    // recording asks for it, and is left running for that recording.
    const opening = cap.getMicrophoneStream();
    requests[0]!.resolve(new FakeStream());
    const stream = await opening;
    expect(cap.getCaptureContext()).toBe(ctx);
    cap.createPcmCapture({ audioContext: ctx as unknown as AudioContext, stream, onPcmChunk: () => {} }).stopAndDisconnect();
    cap.releaseMicrophone();
    const fresh = FakeContext.made[1]!;
    expect(cap.getCaptureContext()).toBe(fresh);
    fresh.become('running');
    expect(fresh.suspend).not.toHaveBeenCalled();
  });

  it('keeps running a context that a kept-open microphone feeds, and suspends the fresh one after a release', async () => {
    vi.useFakeTimers();
    const { requests } = fakeMediaDevices();
    const opening = cap.getMicrophoneStream();
    requests[0]!.resolve(new FakeStream());
    const stream = await opening;
    const ctx = cap.getCaptureContext() as unknown as FakeContext;
    cap.createPcmCapture({ audioContext: ctx as unknown as AudioContext, stream, onPcmChunk: () => {} }).stopAndDisconnect();
    cap.preloadMicrophone(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.suspend).not.toHaveBeenCalled();
    expect(ctx.state).toBe('running');

    cap.releaseMicrophone();
    const fresh = FakeContext.made[1]!;
    expect(fresh.suspend).toHaveBeenCalledTimes(1);
    // The next recording's request resumes it.
    expect(cap.getCaptureContext()).toBe(fresh);
    expect(fresh.resume).toHaveBeenCalledTimes(1);
  });

  it('a refused microphone is only a console warning', async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { requests } = fakeMediaDevices();
    cap.preloadMicrophone(true);
    await vi.advanceTimersByTimeAsync(0);
    const error = new DOMException('denied', 'NotAllowedError');
    requests[0]!.reject(error);
    await vi.advanceTimersByTimeAsync(0);
    expect(warn).toHaveBeenCalledWith('[preload] 麦克风流预热失败（可能需要用户首次授权）:', error);
  });
});

describe('createPcmCapture', () => {
  function build() {
    const ctx = cap.getCaptureContext() as unknown as FakeContext;
    const events: string[] = [];
    const chunks: Float32Array[] = [];
    const capture = cap.createPcmCapture({
      audioContext: ctx as unknown as AudioContext,
      stream: new FakeStream() as unknown as MediaStream,
      onPcmChunk: (c) => {
        chunks.push(c);
        events.push(`chunk ${c.length}`);
      },
      onFrameAck: () => events.push('ack'),
    });
    const deliver = (samples: Float32Array) =>
      (capture.processor as unknown as { onaudioprocess: (e: unknown) => void }).onaudioprocess({
        inputBuffer: { getChannelData: (ch: number) => (ch === 0 ? samples : new Float32Array(samples.length).fill(9)) },
      });
    return { ctx, capture, events, chunks, deliver };
  }

  it('connects source, processor and a zero gain to the output, 4096 samples a block', () => {
    const { ctx, capture } = build();
    expect(ctx.processorArgs).toEqual([4096, 1, 1]);
    expect(capture.silentGain.gain.value).toBe(0);
    const src = capture.source as unknown as FakeNode;
    const proc = capture.processor as unknown as FakeNode;
    const gain = capture.silentGain as unknown as FakeNode;
    const drain = src.connections[0] as FakeNode & { gain: { value: number } };
    expect([src.connections, proc.connections, gain.connections]).toEqual([[drain, proc], [gain], [ctx.destination]]);
    expect([drain.gain.value, drain.connections]).toEqual([0, [ctx.destination]]);
    expect(capture.frameConfig).toEqual({ bufferSize: 4096, sampleRate: 16000 });
  });

  it('hands over a copy of channel 0 of each block, then acknowledges it', () => {
    const { events, chunks, deliver } = build();
    const block = new Float32Array(4096).fill(0.25);
    deliver(block);
    block.fill(0); // the platform re-uses its buffer
    deliver(new Float32Array(4096).fill(-0.5));
    expect(events).toEqual(['chunk 4096', 'ack', 'chunk 4096', 'ack']);
    expect([chunks[0]![0], chunks[1]![4095]]).toEqual([0.25, -0.5]);
  });

  it('recordings on an open stream share its one source node, which keeps running until the stream is released', async () => {
    const { requests } = fakeMediaDevices();
    const ctx = cap.getCaptureContext() as unknown as FakeContext;
    const opening = cap.getMicrophoneStream();
    requests[0]!.resolve(new FakeStream());
    const stream = await opening;
    const open = () => cap.createPcmCapture({ audioContext: ctx as unknown as AudioContext, stream, onPcmChunk: () => {} });
    const first = open();
    first.stopAndDisconnect();
    const second = open();
    expect(ctx.createMediaStreamSource).toHaveBeenCalledTimes(1);
    const src = second.source as unknown as FakeNode;
    expect(second.source).toBe(first.source);
    // Taken apart from the first processor only: the source still feeds its muted drain.
    expect(src.disconnect.mock.calls).toEqual([[first.processor]]);
    second.stopAndDisconnect();
    cap.releaseMicrophone();
    expect(src.disconnect).toHaveBeenLastCalledWith();
  });

  it('works without an acknowledgement callback, and takes the graph apart at the stop', () => {
    const ctx = cap.getCaptureContext() as unknown as FakeContext;
    const capture = cap.createPcmCapture({
      audioContext: ctx as unknown as AudioContext,
      stream: new FakeStream() as unknown as MediaStream,
      bufferSize: 2048,
      onPcmChunk: () => {},
    });
    expect(capture.frameConfig.bufferSize).toBe(2048);
    (capture.silentGain as unknown as FakeNode).disconnect.mockImplementation(() => {
      throw new Error('not connected');
    });
    capture.stopAndDisconnect();
    for (const node of [capture.source, capture.processor, capture.silentGain]) {
      expect((node as unknown as FakeNode).disconnect).toHaveBeenCalled();
    }
    expect(capture.processor.onaudioprocess).toBeNull();
  });
});

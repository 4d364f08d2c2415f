// The microphone inside the page: one audio context for capture at 16 kHz (a fresh one each time
// the microphone is closed), one microphone stream kept between recordings while pre-warming is
// on, and the graph that hands the recording over as blocks of float samples. The floating
// window's page never records.
import { PCM_SAMPLE_RATE } from './pcm';

export const CAPTURE_BLOCK_SIZE = 4096; // 256 ms at 16 kHz

export interface FrameConfig {
  /** Samples per block. */
  bufferSize: number;
  /** The capture context's actual rate. */
  sampleRate: number;
}

export interface PcmCapture {
  source: MediaStreamAudioSourceNode;
  processor: ScriptProcessorNode;
  /** Keeps the processor running without anything being heard. */
  silentGain: GainNode;
  frameConfig: FrameConfig;
  /** Takes the graph apart; the stream itself stays open. */
  stopAndDisconnect(): void;
}

export interface PcmCaptureOptions {
  audioContext: AudioContext;
  stream: MediaStream;
  bufferSize?: number;
  onPcmChunk(chunk: Float32Array): void;
  onFrameAck?(): void;
}

let captureContext: AudioContext | null = null;
/** Counts the capture context's callers; a planned rest goes ahead only if nobody asked since. */
let restPlan = 0;
let cachedStream: MediaStream | null = null;
let pendingRequest: Promise<MediaStream> | null = null;

function closeQuietly(context: AudioContext): void {
  try {
    context.close().catch(() => {});
  } catch {
    // A context that cannot be closed is dropped all the same.
  }
}

/**
 * The one capture context, at the given rate. A context of another rate is replaced; a suspended
 * one is asked to resume without waiting, so a caller that needs it running resumes and waits.
 */
export function getCaptureContext(sampleRate = PCM_SAMPLE_RATE): AudioContext {
  restPlan++; // whoever asks now wants it running: a rest planned before is off
  if (captureContext && captureContext.state !== 'closed') {
    if (captureContext.sampleRate === sampleRate) {
      if (captureContext.state === 'suspended') captureContext.resume().catch(() => {});
      return captureContext;
    }
    closeQuietly(captureContext);
  }
  captureContext = new AudioContext({ sampleRate });
  return captureContext;
}

function isLive(stream: MediaStream): boolean {
  const track = stream.getAudioTracks()[0];
  return track !== undefined && track.readyState === 'live';
}

/**
 * The microphone stream: the cached one while its first track is live, otherwise a new request.
 * Callers that ask while a request is under way share it, so only one stream is ever opened.
 * Fails with the platform's error ("NotAllowedError", "NotFoundError", …) unchanged.
 */
export function getMicrophoneStream(): Promise<MediaStream> {
  if (cachedStream) {
    if (isLive(cachedStream)) return Promise.resolve(cachedStream);
    cachedStream = null;
  }
  if (pendingRequest) return pendingRequest;
  const request = (async () =>
    navigator.mediaDevices.getUserMedia({
      audio: { sampleRate: PCM_SAMPLE_RATE, channelCount: 1, echoCancellation: true, noiseSuppression: true },
    }))();
  pendingRequest = request.then(
    (stream) => {
      cachedStream = stream;
      pendingRequest = null;
      return stream;
    },
    (err: unknown) => {
      pendingRequest = null;
      throw err;
    },
  );
  return pendingRequest;
}

/**
 * The stream's one source node in a context, kept connected to the output through a muted gain.
 * The platform keeps a source node fed for as long as its track is live, and one that nothing
 * pulls from (a capture taken apart while the stream stays open) buffers the microphone without
 * end; so recordings share the stream's node, and it always runs.
 */
interface StreamSource {
  context: AudioContext;
  source: MediaStreamAudioSourceNode;
  drain: GainNode;
}
const streamSources = new Map<MediaStream, StreamSource>();

function dropStreamSource(stream: MediaStream): void {
  const s = streamSources.get(stream);
  if (!s) return;
  streamSources.delete(stream);
  for (const node of [s.source, s.drain]) {
    try {
      node.disconnect();
    } catch {
      // already apart
    }
  }
}

function sourceOf(audioContext: AudioContext, stream: MediaStream): MediaStreamAudioSourceNode {
  const known = streamSources.get(stream);
  if (known && known.context === audioContext) return known.source;
  dropStreamSource(stream);
  const source = audioContext.createMediaStreamSource(stream);
  const drain = audioContext.createGain();
  drain.gain.value = 0;
  source.connect(drain);
  drain.connect(audioContext.destination);
  streamSources.set(stream, { context: audioContext, source, drain });
  return source;
}

/**
 * Replaces the capture context by a fresh one at the same rate, so that the next recording finds
 * one ready as before. The platform's context keeps every microphone source node made in it (and
 * with it the stopped capture, about a megabyte) until it is closed, however the node was taken
 * apart; a context kept for the app's life grew by that much with every recording.
 */
function renewCaptureContext(): void {
  const old = captureContext;
  if (!old) return;
  captureContext = null;
  closeQuietly(old);
  restWhileUnused(getCaptureContext(old.sampleRate));
}

/**
 * Suspends a capture context that no microphone feeds, once it has started. A running context
 * holds a playback stream open on the sound server and wakes the page's audio thread every few
 * milliseconds, silent or not (a few percent of a core for as long as the app runs). It is let
 * start first, as a new context starts its output in the background (about a tenth of a second)
 * and one that has run resumes within milliseconds: the recorder resumes it, and waits for that,
 * before it builds its capture graph. A context that a kept-open microphone feeds stays running:
 * its source must be pulled, or the platform buffers the microphone without end.
 */
function restWhileUnused(context: AudioContext): void {
  const plan = restPlan;
  const rest = (): boolean => {
    if (plan !== restPlan || context !== captureContext || context.state === 'closed') return true;
    if (context.state !== 'running') return false;
    for (const s of streamSources.values()) if (s.context === context) return true;
    try {
      context.suspend().catch(() => {});
    } catch {
      // A context that cannot be suspended just keeps running.
    }
    return true;
  };
  if (rest()) return;
  const onChange = () => {
    if (rest()) context.removeEventListener('statechange', onChange);
  };
  context.addEventListener('statechange', onChange);
}

/**
 * Closes the cached microphone stream, and the capture context when the stream had its source
 * node there. A request under way is left alone; its stream is kept.
 */
export function releaseMicrophone(): void {
  if (!cachedStream) return;
  const usedContext = streamSources.get(cachedStream)?.context;
  dropStreamSource(cachedStream);
  for (const track of cachedStream.getTracks()) track.stop();
  cachedStream = null;
  if (usedContext && usedContext === captureContext) renewCaptureContext();
}

/**
 * Prepares capture on the next turn of the event loop: the capture context always, and the open
 * microphone stream when pre-warming is on (or closes it when it is off).
 */
export function preloadMicrophone(enabled = true): void {
  setTimeout(() => {
    try {
      restWhileUnused(getCaptureContext(PCM_SAMPLE_RATE));
    } catch (err) {
      console.warn('[preload] 创建录音音频上下文失败:', err);
    }
    if (!enabled) {
      releaseMicrophone();
      return;
    }
    getMicrophoneStream().catch((err: unknown) => {
      console.warn('[preload] 麦克风流预热失败（可能需要用户首次授权）:', err);
    });
  }, 0);
}

/** Runs the stream through a script processor and hands each block of channel 0 over as a copy. */
export function createPcmCapture({
  audioContext,
  stream,
  bufferSize = CAPTURE_BLOCK_SIZE,
  onPcmChunk,
  onFrameAck,
}: PcmCaptureOptions): PcmCapture {
  const source = sourceOf(audioContext, stream);
  const processor = audioContext.createScriptProcessor(bufferSize, 1, 1);
  const silentGain = audioContext.createGain();
  silentGain.gain.value = 0;

  processor.onaudioprocess = (event: AudioProcessingEvent) => {
    onPcmChunk(new Float32Array(event.inputBuffer.getChannelData(0)));
    onFrameAck?.();
  };
  // The processor only runs while connected to the output; the zero gain keeps it inaudible.
  source.connect(processor);
  processor.connect(silentGain);
  silentGain.connect(audioContext.destination);

  return {
    source,
    processor,
    silentGain,
    frameConfig: { bufferSize, sampleRate: audioContext.sampleRate },
    stopAndDisconnect() {
      processor.onaudioprocess = null;
      try {
        source.disconnect(processor);
      } catch {
        // already apart
      }
      for (const node of [processor, silentGain]) {
        try {
          node.disconnect();
        } catch {
          // already apart
        }
      }
    },
  };
}

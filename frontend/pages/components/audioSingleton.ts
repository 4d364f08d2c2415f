// The one audio element of this window's page. Whoever plays becomes its owner; the previous
// owner is silenced, freed and told that it was taken over. Every asynchronous step re-checks
// that its load is still the current one, so a late answer never drives the element.
import { invoke } from '../../bridge';

export interface AudioCallbacks {
  onLoading?: (loading: boolean) => void;
  onPlayStateChange?: (playing: boolean) => void;
  onLoadedMetadata?: (durationSeconds: number) => void;
  onTimeUpdate?: (seconds: number) => void;
  onEnded?: () => void;
  onTakenOver?: () => void;
  onError?: (report: string) => void;
}

/** The failure reports of a load; the same in both interface languages. */
export const AUDIO_ERRORS = {
  notFound: '音频文件不存在',
  loadFailed: '无法加载音频文件',
  decodeFailed: '音频解码失败',
  playbackFailed: '播放失败，文件格式可能不支持',
  startFailed: '无法开始播放',
} as const;

type Listener = [keyof HTMLMediaElementEventMap, () => void];

interface AudioSingleton {
  owner: unknown;
  audio: HTMLAudioElement | null;
  blobUrl: string | null;
  callbacks: AudioCallbacks | null;
  listeners: Listener[] | null;
  loadId: number;
  didNotifyError: boolean;
  isCleaningUp: boolean;
}

/** No owner. Owner tokens are compared by identity, so a private object never matches one. */
const NO_OWNER: unique symbol = Symbol('no owner');

export const audioSingleton: AudioSingleton = {
  owner: NO_OWNER,
  audio: null,
  blobUrl: null,
  callbacks: null,
  listeners: null,
  loadId: 0,
  didNotifyError: false,
  isCleaningUp: false,
};

const s = audioSingleton;

function guarded<A extends unknown[]>(fn: ((...args: A) => void) | undefined, ...args: A): void {
  if (!fn) return;
  try {
    fn(...args);
  } catch (err) {
    console.error('[audioSingleton] 回调执行错误:', err);
  }
}

/** Reports at most one failure per load: the first. */
function report(callbacks: AudioCallbacks | null, text: string): void {
  if (s.didNotifyError) return;
  s.didNotifyError = true;
  guarded(callbacks?.onError, text);
}

function ignoring(fn: () => void): void {
  try {
    fn();
  } catch {
    /* the element or URL may already be gone */
  }
}

/** Stops and frees the element and its URL; owner and callbacks stay. */
function teardown(): void {
  s.loadId += 1;
  s.isCleaningUp = true;
  const audio = s.audio;
  if (audio) {
    for (const [event, fn] of s.listeners ?? []) audio.removeEventListener(event, fn);
    s.listeners = null;
    ignoring(() => audio.pause());
    // Dropping the source and loading again makes the element let go of the decoded media.
    ignoring(() => {
      audio.removeAttribute('src');
      audio.load();
    });
  }
  s.audio = null;
  const url = s.blobUrl;
  if (url) ignoring(() => URL.revokeObjectURL(url));
  s.blobUrl = null;
  s.didNotifyError = false;
  s.isCleaningUp = false;
}

/** Standard base64 to bytes; throws on text that is not base64. */
export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export interface PlayAudioOptions {
  owner: unknown;
  audioPath: string;
  mimeType?: string;
  callbacks?: AudioCallbacks;
}

/**
 * Makes `owner` the owner, reads the recording and plays it. Completes once playback has started
 * or the load failed or was superseded; failures arrive only through `onError`.
 */
export async function playAudio({ owner, audioPath, mimeType = 'audio/wav', callbacks }: PlayAudioOptions): Promise<void> {
  const previousOwner = s.owner;
  const previousCallbacks = s.callbacks;
  const takenOver = previousOwner !== NO_OWNER && previousOwner !== owner;

  if (s.audio || s.blobUrl) teardown();
  else {
    s.loadId += 1;
    s.didNotifyError = false;
  }
  s.owner = owner;
  s.callbacks = callbacks ?? null;
  // Told only now, so that its own release (with its own token) leaves the new load alone.
  if (takenOver) guarded(previousCallbacks?.onTakenOver);

  const loadId = s.loadId;
  const cb = callbacks ?? {};
  const current = () => s.owner === owner && s.loadId === loadId;
  s.didNotifyError = false;
  guarded(cb.onLoading, true);
  guarded(cb.onPlayStateChange, false);

  let base64: string;
  try {
    base64 = await invoke('read_audio_file', { path: audioPath });
  } catch (err) {
    if (!current()) return;
    guarded(cb.onLoading, false);
    report(cb, errorText(err).includes('不存在') ? AUDIO_ERRORS.notFound : AUDIO_ERRORS.loadFailed);
    return;
  }
  if (!current()) return;

  let url: string;
  try {
    const bytes = base64ToBytes(base64);
    url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: mimeType }));
  } catch {
    if (!current()) return;
    guarded(cb.onLoading, false);
    report(cb, AUDIO_ERRORS.decodeFailed);
    return;
  }
  if (!current()) {
    ignoring(() => URL.revokeObjectURL(url));
    return;
  }

  const audio = new Audio(url);
  s.audio = audio;
  s.blobUrl = url;
  const listeners: Listener[] = [
    [
      'loadedmetadata',
      () => {
        if (!current()) return;
        guarded(cb.onLoadedMetadata, audio.duration);
        guarded(cb.onLoading, false);
      },
    ],
    ['timeupdate', () => current() && guarded(cb.onTimeUpdate, audio.currentTime)],
    [
      'ended',
      () => {
        if (!current()) return;
        guarded(cb.onPlayStateChange, false);
        guarded(cb.onTimeUpdate, 0);
        guarded(cb.onEnded);
      },
    ],
    [
      'error',
      () => {
        if (s.isCleaningUp || !current()) return;
        guarded(cb.onLoading, false);
        guarded(cb.onPlayStateChange, false);
        report(cb, AUDIO_ERRORS.playbackFailed);
      },
    ],
  ];
  for (const [event, fn] of listeners) audio.addEventListener(event, fn);
  s.listeners = listeners;

  try {
    await audio.play();
  } catch {
    if (!current()) return;
    guarded(cb.onLoading, false);
    guarded(cb.onPlayStateChange, false);
    report(cb, AUDIO_ERRORS.startFailed);
    return;
  }
  if (!current()) return;
  guarded(cb.onPlayStateChange, true);
  guarded(cb.onLoading, false);
}

/** Stops and frees the audio when `owner` owns it, and forgets owner and callbacks. */
export function releaseAudio(owner: unknown): void {
  if (s.owner === NO_OWNER || s.owner !== owner) return;
  teardown();
  s.owner = NO_OWNER;
  s.callbacks = null;
}

/** Silences whatever plays, whoever owns it; the former owner hears `onTakenOver`. */
export function stopAllAudioPlayback(): void {
  const callbacks = s.callbacks;
  s.owner = NO_OWNER;
  s.callbacks = null;
  teardown();
  guarded(callbacks?.onTakenOver);
}

/** Resumes a paused element or pauses a playing one, for the current owner only. */
export async function toggleAudioPause(owner: unknown): Promise<void> {
  const audio = s.audio;
  if (s.owner === NO_OWNER || s.owner !== owner || !audio) return;
  const cb = s.callbacks;
  const loadId = s.loadId;
  if (audio.paused) {
    try {
      await audio.play();
    } catch {
      if (s.owner === owner && s.loadId === loadId) report(cb, AUDIO_ERRORS.startFailed);
      return;
    }
    if (s.owner === owner && s.loadId === loadId) guarded(cb?.onPlayStateChange, true);
    return;
  }
  ignoring(() => audio.pause());
  guarded(cb?.onPlayStateChange, false);
}

/** Moves the playback position, for the current owner only. */
export function seekAudio(owner: unknown, seconds: number): void {
  const audio = s.audio;
  if (s.owner === NO_OWNER || s.owner !== owner || !audio) return;
  ignoring(() => {
    audio.currentTime = seconds;
    guarded(s.callbacks?.onTimeUpdate, audio.currentTime);
  });
}

// The page's one audio element for replaying kept recordings: whoever plays becomes its owner,
// and a new owner, or a dictation about to start, silences and frees what played before.

export interface AudioCallbacks {
  onLoading?: (loading: boolean) => void;
  onPlayStateChange?: (playing: boolean) => void;
  onLoadedMetadata?: (durationSeconds: number) => void;
  onTimeUpdate?: (seconds: number) => void;
  onEnded?: () => void;
  onTakenOver?: () => void;
  onError?: (report: string) => void;
}

export interface AudioSingleton {
  owner: unknown;
  audio: HTMLAudioElement | null;
  blobUrl: string | null;
  callbacks: AudioCallbacks | null;
  loadId: number;
}

/** The one record of the page; players change it only through this module's operations. */
export const audioSingleton: AudioSingleton = { owner: null, audio: null, blobUrl: null, callbacks: null, loadId: 0 };

/**
 * Stops and frees whatever plays and tells its owner that playback was taken over; nothing when
 * nothing plays. A dictation calls it before it starts recording.
 */
export function stopAllAudioPlayback(): void {
  const { audio, blobUrl, callbacks, owner } = audioSingleton;
  if (!audio && !owner) return;
  audioSingleton.loadId += 1;
  audioSingleton.owner = null;
  audioSingleton.audio = null;
  audioSingleton.blobUrl = null;
  audioSingleton.callbacks = null;
  if (audio) {
    try {
      audio.pause();
      audio.removeAttribute('src');
      audio.load();
    } catch (err) {
      console.warn('[audioSingleton] 停止播放失败:', err);
    }
  }
  if (blobUrl) URL.revokeObjectURL(blobUrl);
  try {
    callbacks?.onTakenOver?.();
  } catch (err) {
    console.warn('[audioSingleton] onTakenOver 回调失败:', err);
  }
}

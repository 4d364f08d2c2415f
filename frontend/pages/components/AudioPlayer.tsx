import { useCallback, useEffect, useRef, useState } from 'react';
import { playAudio, releaseAudio, seekAudio, toggleAudioPause } from './audioSingleton';
import './AudioPlayer.css';

export interface AudioPlayerProps {
  /** The stored recording path. */
  audioPath: string;
  /** Called once per load when the bar is to disappear. */
  onClose?: () => void;
  /** Called with the singleton's failure report. */
  onError?: (report: string) => void;
}

/** m:ss without an hour part; "--:--" for a time that is not a finite, non-negative number. */
export function formatPlayerTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '--:--';
  const minutes = Math.floor(seconds / 60);
  const rest = Math.floor(seconds % 60);
  return `${minutes}:${String(rest).padStart(2, '0')}`;
}

/** The compact bar that replays one stored recording through the page's one audio element. */
export function AudioPlayer({ audioPath, onClose, onError }: AudioPlayerProps) {
  const [owner] = useState(() => Symbol('AudioPlayer'));
  const [loading, setLoading] = useState(true);
  const [playing, setPlaying] = useState(false);
  const [currentTime, setCurrentTime] = useState(0);
  const [duration, setDuration] = useState(0);
  const [error, setError] = useState(false);
  const sequence = useRef(0);
  const closed = useRef<number | null>(null);
  const latest = useRef({ onClose, onError });
  latest.current = { onClose, onError };

  const close = useCallback(
    (n: number) => {
      if (n !== sequence.current || closed.current === n) return;
      closed.current = n;
      releaseAudio(owner);
      latest.current.onClose?.();
    },
    [owner],
  );

  useEffect(() => {
    sequence.current += 1;
    const n = sequence.current;
    closed.current = null;
    setLoading(true);
    setPlaying(false);
    setCurrentTime(0);
    setDuration(0);
    setError(false);
    const live = () => sequence.current === n;
    void playAudio({
      owner,
      audioPath,
      mimeType: 'audio/wav',
      callbacks: {
        onLoading: (v) => live() && setLoading(v),
        onLoadedMetadata: (d) => live() && setDuration(d),
        onTimeUpdate: (t) => live() && setCurrentTime(t),
        onPlayStateChange: (p) => live() && setPlaying(p),
        onEnded: () => close(n),
        onTakenOver: () => close(n),
        onError: (report) => {
          if (!live()) return;
          setError(true);
          setLoading(false);
          latest.current.onError?.(report);
        },
      },
    });
    return () => releaseAudio(owner);
  }, [owner, audioPath, close]);

  const blocked = loading || error;
  const knownDuration = Number.isFinite(duration) && duration > 0 ? duration : 0;
  return (
    <div className="audio-player" data-testid="audio-player">
      <button type="button" className="play-pause-btn" disabled={blocked} onClick={() => void toggleAudioPause(owner)}>
        {loading ? '⏳' : playing ? '⏸' : '▶'}
      </button>
      <span className="time">{formatPlayerTime(currentTime)}</span>
      <input
        type="range"
        className="progress"
        min={0}
        max={knownDuration}
        step="any"
        value={Math.min(Number.isFinite(currentTime) ? currentTime : 0, knownDuration)}
        disabled={blocked}
        onChange={(e) => seekAudio(owner, Number(e.target.value))}
      />
      <span className="time">{loading ? '--:--' : formatPlayerTime(duration)}</span>
      <button type="button" className="close-btn" aria-label="close" onClick={() => close(sequence.current)}>
        ✕
      </button>
    </div>
  );
}

import { useEffect, useRef, useState } from 'react';

export type PillState = 'recording' | 'transcribing' | 'cancelled' | 'completed' | 'timeout' | 'ready';

export interface PillInputs {
  isRecording: boolean;
  isTranscribing: boolean;
  onRecordingCancelled?: number;
  onSessionTimeout?: number;
}

interface Flags {
  completed: boolean;
  cancelled: boolean;
  timedOut: boolean;
  settling: boolean;
  blinking: boolean;
  visible: boolean;
}

const IDLE: Flags = { completed: false, cancelled: false, timedOut: false, settling: false, blinking: false, visible: true };

export const SETTLE_MS = 300;
export const COMPLETED_MS = 5000;
export const CANCELLED_MS = 3000;
export const BLINK_START_MS = 2000;
export const BLINK_PERIOD_MS = 1000;

/** The whole seconds of a duration as mm:ss (minutes keep growing past 99). */
export function formatElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${pad(Math.floor(total / 60))}:${pad(total % 60)}`;
}

/**
 * The status pill's flags and timers. Transitions of the inputs are handled in one pass, in the
 * order recording, transcription, cancel, time-out, so that several changes arriving in the same
 * render combine as they would one after another.
 */
export function useStatusPill({ isRecording, isTranscribing, onRecordingCancelled, onSessionTimeout }: PillInputs) {
  const [flags, setFlags] = useState<Flags>(IDLE);
  const expiry = useRef<number | undefined>(undefined);
  const settling = useRef<number | undefined>(undefined);
  const blinkStart = useRef<number | undefined>(undefined);
  const blinkInterval = useRef<number | undefined>(undefined);
  const prev = useRef({ isRecording, isTranscribing, onRecordingCancelled, onSessionTimeout });

  const stop = (ref: { current: number | undefined }, interval = false) => {
    if (ref.current !== undefined) (interval ? window.clearInterval : window.clearTimeout)(ref.current);
    ref.current = undefined;
  };
  const stopAll = () => {
    stop(expiry);
    stop(settling);
    stop(blinkStart);
    stop(blinkInterval, true);
  };

  useEffect(() => {
    const before = prev.current;
    prev.current = { isRecording, isTranscribing, onRecordingCancelled, onSessionTimeout };
    let next: Partial<Flags> | null = null;
    const merge = (p: Partial<Flags>) => {
      next = { ...(next ?? {}), ...p };
    };

    if (isRecording && !before.isRecording) {
      stopAll();
      merge({ completed: false, cancelled: false, timedOut: false, settling: false, blinking: false, visible: true });
    } else if (!isRecording && before.isRecording) {
      stop(blinkInterval, true);
      stop(blinkStart);
      stop(settling);
      merge({ settling: true, blinking: false, visible: true });
      settling.current = window.setTimeout(() => {
        settling.current = undefined;
        setFlags((f) => ({ ...f, settling: false }));
      }, SETTLE_MS);
    }

    if (!isTranscribing && before.isTranscribing && !isRecording) {
      stop(expiry);
      stop(settling);
      merge({ settling: false, cancelled: false, completed: true, visible: true });
      expiry.current = window.setTimeout(() => {
        expiry.current = undefined;
        setFlags((f) => ({ ...f, completed: false }));
      }, COMPLETED_MS);
    }

    if (onRecordingCancelled !== undefined && onRecordingCancelled !== before.onRecordingCancelled) {
      stopAll();
      merge({ cancelled: true, completed: false, settling: false });
      expiry.current = window.setTimeout(() => {
        expiry.current = undefined;
        setFlags((f) => ({ ...f, cancelled: false }));
      }, CANCELLED_MS);
    }

    if (onSessionTimeout !== undefined && onSessionTimeout !== before.onSessionTimeout) {
      stopAll();
      merge({ timedOut: true, completed: false, cancelled: false, settling: false });
    }

    const changes = next as Partial<Flags> | null;
    if (changes) setFlags((f) => ({ ...f, ...changes }));
    // Runs on input changes only; the timers live in refs.
  }, [isRecording, isTranscribing, onRecordingCancelled, onSessionTimeout]);

  // Blinking starts 2 s into the completed state and ends with it.
  useEffect(() => {
    if (!flags.completed) {
      stop(blinkStart);
      setFlags((f) => (f.blinking ? { ...f, blinking: false } : f));
      return undefined;
    }
    blinkStart.current = window.setTimeout(() => {
      blinkStart.current = undefined;
      setFlags((f) => ({ ...f, blinking: true }));
    }, BLINK_START_MS);
    return () => stop(blinkStart);
  }, [flags.completed]);

  useEffect(() => {
    if (!flags.blinking) {
      stop(blinkInterval, true);
      setFlags((f) => (f.visible ? f : { ...f, visible: true }));
      return undefined;
    }
    blinkInterval.current = window.setInterval(() => setFlags((f) => ({ ...f, visible: !f.visible })), BLINK_PERIOD_MS);
    return () => stop(blinkInterval, true);
  }, [flags.blinking]);

  useEffect(() => () => stopAll(), []);

  let state: PillState = 'ready';
  if (isRecording) state = 'recording';
  else if (isTranscribing || flags.settling) state = 'transcribing';
  else if (flags.cancelled) state = 'cancelled';
  else if (flags.completed) state = 'completed';
  else if (flags.timedOut) state = 'timeout';

  return { state, blinking: flags.blinking, dimmed: flags.blinking && !flags.visible };
}

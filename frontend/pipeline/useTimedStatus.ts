import { useCallback, useEffect, useRef, useState } from 'react';

/**
 * A status that can fall back to its idle value on its own: each `set` replaces the status, drops a
 * return still pending from an earlier one and, given a delay, returns to idle that long after
 * this `set`. Nothing fires after the component has gone.
 */
export function useTimedStatus<S>(idle: S): [S, (next: S, backToIdleAfterMs?: number) => void] {
  const [status, setStatus] = useState<S>(idle);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);
  const idleValue = useRef(idle);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    };
  }, []);

  const set = useCallback((next: S, backToIdleAfterMs?: number) => {
    if (!mounted.current) return;
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    setStatus(next);
    if (backToIdleAfterMs !== undefined) {
      timer.current = setTimeout(() => {
        timer.current = null;
        setStatus(idleValue.current);
      }, backToIdleAfterMs);
    }
  }, []);

  return [status, set];
}

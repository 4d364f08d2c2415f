import { useEffect, useRef } from 'react';

/**
 * Calls `run` once for the life of the component, `delay` ms after `enabled` holds. A timer that
 * has not fired is cancelled when the inputs change (and armed again) or the component goes away.
 */
export function useDelayedOnce(enabled: boolean, delay: number, run: () => void): void {
  const done = useRef(false);
  const latest = useRef(run);
  latest.current = run;
  useEffect(() => {
    if (!enabled || done.current) return undefined;
    const timer = window.setTimeout(() => {
      done.current = true;
      latest.current();
    }, delay);
    return () => window.clearTimeout(timer);
  }, [enabled, delay]);
}

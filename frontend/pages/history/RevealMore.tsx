import { useEffect, useRef } from 'react';

export interface RevealMoreProps {
  /** The scrolling list the marker lies in. */
  root: HTMLElement | null;
  /** Called when the marker comes within a screen of the list's visible end. */
  onReveal: () => void;
  /** Changes whenever more was revealed, so a marker still in view asks again. */
  revealed: number;
}

/**
 * A marker below the drawn cards that asks for more as the user scrolls towards it. Without
 * intersection observers (the test DOM) it asks at once, so everything is drawn.
 */
export function RevealMore({ root, onReveal, revealed }: RevealMoreProps) {
  const marker = useRef<HTMLDivElement>(null);
  const latest = useRef(onReveal);
  latest.current = onReveal;

  useEffect(() => {
    const el = marker.current;
    if (!el) return undefined;
    if (typeof IntersectionObserver === 'undefined') {
      latest.current();
      return undefined;
    }
    // A new observer reports the marker's state at once: still in view means more is wanted.
    const observer = new IntersectionObserver((seen) => seen.some((e) => e.isIntersecting) && latest.current(), {
      root,
      rootMargin: '0px 0px 100% 0px',
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [root, revealed]);

  return <div ref={marker} className="history-list__reveal" data-testid="reveal-more" aria-hidden="true" />;
}

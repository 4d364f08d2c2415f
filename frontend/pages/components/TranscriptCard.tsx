import { useCallback, useEffect, useRef, useState } from 'react';
import { TranscriptCardView, type CopyKind, type TranscriptCardProps } from './TranscriptCardView';

export type { TranscriptCardProps } from './TranscriptCardView';

/** How long a box shows its copied state after the last successful copy. */
export const COPIED_MS = 1500;

/** One transcription result as a card; its text boxes copy themselves through the web view's clipboard. */
export function TranscriptCard(props: TranscriptCardProps) {
  const [copiedType, setCopiedType] = useState<CopyKind | null>(null);
  const timer = useRef<number | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (timer.current !== null) window.clearTimeout(timer.current);
    };
  }, []);

  const copy = useCallback((kind: CopyKind, text: string) => {
    // Without a clipboard (an insecure page) the write is refused like any other.
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(text))
      .then(
        () => {
          if (!mounted.current) return;
          setCopiedType(kind);
          if (timer.current !== null) window.clearTimeout(timer.current);
          timer.current = window.setTimeout(() => {
            timer.current = null;
            setCopiedType(null);
          }, COPIED_MS);
        },
        () => {
          /* a refused write changes nothing and says nothing */
        },
      );
  }, []);

  const action = (kind: CopyKind, text: string | undefined) => (text ? () => copy(kind, text) : undefined);
  return (
    <TranscriptCardView
      {...props}
      copiedType={copiedType}
      onCopyContent={action('content', props.content)}
      onCopyOptimized={action('optimized', props.optimizedText)}
      onCopyOriginal={action('original', props.originalText)}
    />
  );
}

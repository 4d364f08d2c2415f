// Mounts the floating window's hook inside the real program's page for end-to-end runs, with a
// stand-in for the recorder: each toggle flips a recording flag that the hook sends to the orb.
// Driven from the test through `window.__bubble`.
import { useCallback, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { useBubbleWindow, type BubbleWindow } from '../shell/bubble/useBubbleWindow';

export interface BubbleProbe {
  fold(): Promise<void>;
  unfold(): Promise<void>;
  state(): { showBubble: boolean; isRecording: boolean; toggles: number };
}

declare global {
  interface Window {
    __bubble?: BubbleProbe;
  }
}

export function mountBubbleWindow(): boolean {
  let hook: BubbleWindow | null = null;
  let recording = false;
  let toggles = 0;

  function Probe() {
    const [isRecording, setIsRecording] = useState(false);
    const onToggleRecording = useCallback(() => {
      toggles += 1;
      setIsRecording((r) => !r);
    }, []);
    recording = isRecording;
    hook = useBubbleWindow({ isRecording, onToggleRecording });
    return null;
  }

  const host = document.createElement('div');
  host.hidden = true;
  document.body.appendChild(host);
  const root = createRoot(host);
  flushSync(() => root.render(<Probe />));
  const current = () => {
    if (!hook) throw new Error('bubble hook not rendered yet');
    return hook;
  };
  window.__bubble = {
    fold: () => current().handleFoldToFloat(),
    unfold: () => current().handleUnfoldFromFloat(),
    state: () => ({ showBubble: current().showBubble, isRecording: recording, toggles }),
  };
  return true;
}

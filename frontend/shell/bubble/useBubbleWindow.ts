// Folding the main window into the floating orb window and back. The orb's page sends its
// clicks as events; this side creates, places and shows the floating window.
import { useCallback, useEffect, useRef, useState } from 'react';
import { createWindow, emitTo, getCurrentWindow, getWindow, isInShell, listen } from '../../bridge';

export const BUBBLE_LABEL = 'bubble';
export const BUBBLE_SIZE = 60;
const MARGIN = 20;

export interface BubbleWindowOptions {
  isRecording: boolean;
  onToggleRecording: () => unknown;
}

export interface BubbleWindow {
  showBubble: boolean;
  handleFoldToFloat: () => Promise<void>;
  handleUnfoldFromFloat: () => Promise<void>;
}

/** The bottom-right corner of the screen's work area, 20 px in. */
export function defaultBubblePosition(): { x: number; y: number } {
  return {
    x: Math.max(0, Math.floor(window.screen.availWidth - BUBBLE_SIZE - MARGIN)),
    y: Math.max(0, Math.floor(window.screen.availHeight - BUBBLE_SIZE - MARGIN)),
  };
}

function bubbleAddress(): string {
  return window.location.hostname === 'localhost' ? `${window.location.origin}/?window=bubble` : 'index.html?window=bubble';
}

export function useBubbleWindow({ isRecording, onToggleRecording }: BubbleWindowOptions): BubbleWindow {
  const [showBubble, setShowBubble] = useState(false);
  const latest = useRef({ isRecording, onToggleRecording });
  latest.current = { isRecording, onToggleRecording };

  const handleFoldToFloat = useCallback(async () => {
    try {
      const main = getCurrentWindow();
      const bubble =
        (await getWindow(BUBBLE_LABEL)) ??
        (await createWindow(BUBBLE_LABEL, {
          url: bubbleAddress(),
          title: '\u200b',
          width: BUBBLE_SIZE,
          height: BUBBLE_SIZE,
          decorations: false,
          transparent: true,
          alwaysOnTop: true,
          resizable: false,
          shadow: false,
          skipTaskbar: true,
          visible: false,
        }));
      await bubble.setPosition(defaultBubblePosition());
      await emitTo(BUBBLE_LABEL, 'recording:state', { isRecording: latest.current.isRecording });
      await bubble.show();
      await bubble.setFocus();
      await main.hide();
      setShowBubble(true);
    } catch (err) {
      console.error('折叠窗口失败:', err);
    }
  }, []);

  const handleUnfoldFromFloat = useCallback(async () => {
    try {
      const main = getCurrentWindow();
      await main.show();
      await main.setFocus();
      const bubble = await getWindow(BUBBLE_LABEL);
      if (bubble) await bubble.hide();
      setShowBubble(false);
    } catch (err) {
      console.error('展开窗口失败:', err);
    }
  }, []);

  useEffect(() => {
    if (!isInShell()) return undefined;
    const offClick = listen('bubble:click', () => void latest.current.onToggleRecording());
    const offDouble = listen('bubble:double-click', () => void handleUnfoldFromFloat());
    return () => {
      offClick();
      offDouble();
    };
  }, [handleUnfoldFromFloat]);

  return { showBubble, handleFoldToFloat, handleUnfoldFromFloat };
}

// The main page's half of the floating window: folding the main window into the orb and back,
// the orb's clicks, and the recording state sent to it.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  createWindow,
  emitTo,
  getCurrentWindow,
  getWindow,
  invoke,
  isInShell,
  listen,
  workAreaFor,
  type AppWindow,
  type WindowOptions,
} from '../../bridge';
import { logger } from '../logger';
import {
  BUBBLE_POSITION_SETTING,
  BUBBLE_SIZE,
  clampIntoArea,
  defaultBubblePosition,
  parseBubblePosition,
  readStoredBubblePosition,
  type BubblePosition,
} from './bubblePosition';

export const BUBBLE_LABEL = 'bubble';
export const BUBBLE_EVENTS = {
  click: 'bubble:click',
  doubleClick: 'bubble:double-click',
  recordingState: 'recording:state',
} as const;

/** A title that reads as empty (one zero-width space). */
export const BLANK_TITLE = '\u200b';

/** The floating window as the first fold creates it; it is placed and shown afterwards. */
export const BUBBLE_WINDOW_OPTIONS: WindowOptions = {
  url: 'index.html?window=bubble',
  title: BLANK_TITLE,
  width: BUBBLE_SIZE,
  height: BUBBLE_SIZE,
  decorations: false,
  transparent: true,
  alwaysOnTop: true,
  resizable: false,
  shadow: false,
  skipTaskbar: true,
  visible: false,
};

const STATUS_BAR_RETRY_MS = 300;

function disableStatusBar(failure: string, done: string): Promise<void> {
  return invoke('disable_webview_status_bar', { label: BUBBLE_LABEL }).then(
    () => logger.debug(done),
    (err: unknown) => logger.warn(failure, err),
  );
}

async function findOrCreateBubble(): Promise<AppWindow> {
  const existing = await getWindow(BUBBLE_LABEL);
  if (existing) return existing;
  logger.debug('动态创建 bubble 窗口...');
  let created: AppWindow;
  try {
    created = await createWindow(BUBBLE_LABEL, BUBBLE_WINDOW_OPTIONS);
  } catch (err) {
    console.error('bubble 窗口创建失败:', err);
    throw err;
  }
  logger.debug('bubble 窗口创建成功');
  await disableStatusBar('[useBubbleWindow] 禁用 WebView2 状态栏失败:', '[useBubbleWindow] 已禁用 bubble 的 WebView2 状态栏');
  return created;
}

async function readSavedPosition(): Promise<BubblePosition | null> {
  let position: BubblePosition | null = null;
  try {
    const raw = await invoke('get_setting', { key: BUBBLE_POSITION_SETTING });
    logger.debug('[useBubbleWindow] 从后端读取的悬浮球位置原始值:', raw);
    position = parseBubblePosition(raw);
    logger.debug('[useBubbleWindow] 解析后的悬浮球位置:', position);
  } catch (err) {
    logger.warn('[useBubbleWindow] 读取后端悬浮球位置失败:', err);
  }
  if (!position) {
    position = readStoredBubblePosition();
    logger.debug('[useBubbleWindow] 从 localStorage 读取的悬浮球位置:', position);
  }
  return position;
}

/**
 * A saved position may lie where no screen is any more (a monitor unplugged, the resolution
 * lowered); with the main window hidden the orb would then be out of reach. It is brought inside
 * the work area of the monitor it falls on, or of the primary one.
 */
async function withinWorkArea(position: BubblePosition): Promise<BubblePosition> {
  try {
    const area = await workAreaFor({ ...position, width: BUBBLE_SIZE, height: BUBBLE_SIZE });
    return area ? clampIntoArea(position, area) : position;
  } catch (err) {
    logger.warn('[useBubbleWindow] 读取屏幕工作区失败:', err);
    return position;
  }
}

/** Creates (first time), places and shows the floating window, then hides the main one. */
async function foldToFloat(isRecording: boolean): Promise<void> {
  const main = getCurrentWindow();
  const bubble = await findOrCreateBubble();

  const fallback = defaultBubblePosition(window.screen);
  logger.debug('[useBubbleWindow] 当前屏幕尺寸:', {
    availWidth: window.screen.availWidth,
    availHeight: window.screen.availHeight,
  });
  const saved = await readSavedPosition();
  const position = saved ? await withinWorkArea(saved) : fallback;
  logger.debug('[useBubbleWindow] 悬浮球位置来源:', saved ? '已保存位置' : 'fallback 默认位置', position);
  try {
    await bubble.setPosition(position);
    logger.debug('[useBubbleWindow] 悬浮球位置设置成功');
  } catch (err) {
    logger.warn('[useBubbleWindow] 设置悬浮球位置失败，回退默认位置:', err);
    await bubble.setPosition(fallback);
  }

  logger.debug('[useBubbleWindow] 同步录音状态给 bubble:', isRecording);
  await emitTo(BUBBLE_LABEL, BUBBLE_EVENTS.recordingState, { isRecording });
  await bubble.show();
  await bubble.setFocus();
  setTimeout(() => {
    void disableStatusBar('[useBubbleWindow] 重试禁用 WebView2 状态栏失败:', '[useBubbleWindow] 已重试禁用 WebView2 状态栏');
  }, STATUS_BAR_RETRY_MS);
  await main.hide();
}

export interface BubbleWindowOptions {
  isRecording: boolean;
  /** Starts or stops a recording; called for every click on the orb's centre. */
  onToggleRecording: () => unknown;
}

export interface BubbleWindow {
  /** True between a fold that succeeded and the next unfold. */
  showBubble: boolean;
  handleFoldToFloat: () => Promise<void>;
  handleUnfoldFromFloat: () => Promise<void>;
}

/** The main window's side of the floating window; mounted once by the main page. */
export function useBubbleWindow({ isRecording, onToggleRecording }: BubbleWindowOptions): BubbleWindow {
  const [showBubble, setShowBubble] = useState(false);
  const recording = useRef(isRecording);
  recording.current = isRecording;

  const handleFoldToFloat = useCallback(async () => {
    if (!isInShell()) return;
    try {
      await foldToFloat(recording.current);
      setShowBubble(true);
    } catch (err) {
      console.error('折叠窗口失败:', err);
    }
  }, []);

  const handleUnfoldFromFloat = useCallback(async () => {
    if (!isInShell()) return;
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
    if (!isInShell()) return;
    const failed = (err: unknown) => console.error('[useBubbleWindow] 切换录音失败:', err);
    const stopClick = listen(BUBBLE_EVENTS.click, () => {
      try {
        Promise.resolve(onToggleRecording()).catch(failed);
      } catch (err) {
        failed(err);
      }
    });
    const stopDoubleClick = listen(BUBBLE_EVENTS.doubleClick, () => void handleUnfoldFromFloat());
    return () => {
      stopClick();
      stopDoubleClick();
    };
  }, [onToggleRecording, handleUnfoldFromFloat]);

  useEffect(() => {
    if (!showBubble) return;
    logger.debug('[useBubbleWindow] 同步录音状态给 bubble:', isRecording);
    emitTo(BUBBLE_LABEL, BUBBLE_EVENTS.recordingState, { isRecording }).catch((err: unknown) =>
      logger.warn('[useBubbleWindow] 同步录音状态失败:', err),
    );
  }, [isRecording, showBubble]);

  return { showBubble, handleFoldToFloat, handleUnfoldFromFloat };
}

import { useEffect, useLayoutEffect, useState, type SyntheticEvent } from 'react';
import styled from 'styled-components';
import { emit, getCurrentWindow, invoke, listen, type PhysicalPosition } from '../../bridge';
import { logger } from '../logger';
import { OrbVisual } from './OrbVisual';
import {
  BUBBLE_POSITION_SETTING,
  BUBBLE_POSITION_STORAGE_KEY,
  BUBBLE_SIZE,
  formatBubblePosition,
  toLogicalPosition,
} from './bubblePosition';
import { BLANK_TITLE, BUBBLE_EVENTS } from './useBubbleWindow';

/** Positions are saved this long after the last move, so a drag saves once. */
const SAVE_DELAY_MS = 200;
const CLICK_TARGET_PX = 36;

const Surface = styled.div`
  position: relative;
  width: ${BUBBLE_SIZE}px;
  height: ${BUBBLE_SIZE}px;
  display: flex;
  align-items: center;
  justify-content: center;
  background: transparent;
  cursor: grab;
  overflow: hidden;
`;

const ClickTarget = styled.div`
  position: absolute;
  left: 50%;
  top: 50%;
  width: ${CLICK_TARGET_PX}px;
  height: ${CLICK_TARGET_PX}px;
  margin: ${-CLICK_TARGET_PX / 2}px 0 0 ${-CLICK_TARGET_PX / 2}px;
  border-radius: 50%;
  cursor: pointer;
`;

const OrbLayer = styled.div`
  position: absolute;
  inset: 0;
  pointer-events: none;
`;

/** Makes the document a bare transparent 60 × 60 surface; undone when the page goes. */
function useBareSurface() {
  useLayoutEffect(() => {
    const html = document.documentElement;
    const body = document.body;
    const root = document.getElementById('root');
    const elements = [html, body, root].filter((e): e is HTMLElement => e !== null);
    const before = elements.map((e) => e.style.cssText);
    const title = document.title;
    for (const e of elements) {
      // No fade from the skin's background: the window must be see-through from its first frame.
      Object.assign(e.style, { background: 'transparent', margin: '0', padding: '0', overflow: 'hidden', transition: 'none' });
    }
    for (const e of [body, root]) {
      if (e) Object.assign(e.style, { width: `${BUBBLE_SIZE}px`, height: `${BUBBLE_SIZE}px` });
    }
    document.title = BLANK_TITLE;
    getCurrentWindow()
      .setTitle(BLANK_TITLE)
      .catch(() => {});
    return () => {
      elements.forEach((e, i) => (e.style.cssText = before[i]!));
      document.title = title;
    };
  }, []);
}

function savePosition(physical: PhysicalPosition, scale: number) {
  const position = toLogicalPosition(physical, scale);
  const text = formatBubblePosition(position);
  logger.debug('[BubblePage] onMoved 保存悬浮球位置(逻辑像素):', { ...position, scale });
  const failed = (err: unknown) => logger.warn('[BubblePage] onMoved 保存悬浮球位置失败:', err);
  try {
    invoke('set_setting', { key: BUBBLE_POSITION_SETTING, value: text }).catch(failed);
    window.localStorage.setItem(BUBBLE_POSITION_STORAGE_KEY, text);
  } catch (err) {
    failed(err);
  }
}

/** Saves the window's position, in logical pixels, a moment after it stops moving. */
function useSavedPosition() {
  useEffect(() => {
    const win = getCurrentWindow();
    // Read once; a failed read counts as 1.
    const scale = win.scaleFactor().catch(() => 1);
    let timer: ReturnType<typeof setTimeout> | undefined;
    let stop: (() => void) | undefined;
    let gone = false;
    try {
      stop = win.onMoved((physical) => {
        clearTimeout(timer);
        timer = setTimeout(() => {
          void scale.then((s) => {
            if (!gone) savePosition(physical, s);
          });
        }, SAVE_DELAY_MS);
      });
    } catch (err) {
      logger.warn('[BubblePage] 监听 onMoved 失败:', err);
    }
    return () => {
      gone = true;
      clearTimeout(timer);
      stop?.();
    };
  }, []);
}

const keepFromSurface = (e: SyntheticEvent) => e.stopPropagation();

/**
 * The floating window's whole page: the orb on a transparent surface. Pressing the rim and
 * moving drags the window; a double-click there brings the main window back. A click on the
 * centre starts or stops a recording.
 */
export function BubblePage() {
  const [isRecording, setIsRecording] = useState(false);
  useBareSurface();
  useSavedPosition();

  useEffect(() => {
    logger.debug('[BubblePage] 开始监听录音状态事件');
    return listen<{ isRecording?: unknown } | null>(BUBBLE_EVENTS.recordingState, (payload) => {
      logger.debug('[BubblePage] 收到录音状态:', payload);
      setIsRecording(payload?.isRecording === true);
    });
  }, []);

  const onRimDoubleClick = () => {
    logger.debug('[BubblePage] 发送双击事件（广播）');
    emit(BUBBLE_EVENTS.doubleClick, {}).catch((err: unknown) => logger.warn('[BubblePage] 发送双击事件失败:', err));
  };
  const onCentreClick = () => {
    logger.debug('[BubblePage] 发送单击事件（广播）');
    emit(BUBBLE_EVENTS.click, {}).catch((err: unknown) => logger.warn('[BubblePage] 发送单击事件失败:', err));
  };

  return (
    <Surface data-testid="bubble-page" data-drag-region="" onDoubleClick={onRimDoubleClick}>
      <ClickTarget
        data-testid="bubble-click-target"
        onClick={onCentreClick}
        onPointerDown={keepFromSurface}
        onMouseDown={keepFromSurface}
        onDoubleClick={keepFromSurface}
      />
      <OrbLayer>
        <OrbVisual isRecording={isRecording} size={150} floatMode floatCoreOnly />
      </OrbLayer>
    </Surface>
  );
}

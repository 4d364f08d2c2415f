// The main page's side of the global hotkeys: the core sends "hotkey-triggered" on every key-down
// of a registered shortcut, and this hook turns those events into actions. A bare function key
// acts only on a double press; other shortcuts act on each press, throttled.
import { useEffect, useRef } from 'react';
import { isInShell, listen } from '../../bridge';
import { logger } from '../logger';
import { isFunctionKey } from './shortcut';

export const HOTKEY_EVENT = 'hotkey-triggered';
/** A second press of a function key within this long completes a double press. */
export const DOUBLE_PRESS_MS = 300;
/** Presses closer than this are one press delivered twice. */
export const DUPLICATE_MS = 50;
/** After a double press its action ignores the key this long. */
export const COOL_DOWN_MS = 500;
/** Other shortcuts act at most once in this long. */
export const THROTTLE_MS = 500;

export interface HotkeyTriggeredPayload {
  action: string;
  shortcut: string;
}

export interface HotkeyOptions {
  onToggleRecording: () => unknown;
  onFoldToFloat: () => unknown;
  onUnfoldFromFloat: () => unknown;
  showBubble: boolean;
  isTranscribing: boolean;
  aiProcessing: boolean;
  isRecording?: boolean;
}

/** Milliseconds from a clock that only goes forward. */
export type Clock = () => number;

// The page's monotonic clock: a wall clock set back (or forward) by the system would otherwise
// make presses look minutes apart, or ignore them for as long as it was set back.
const monotonic: Clock = () => performance.now();

export type HotkeyDecision = 'cool-down' | 'duplicate' | 'first-press' | 'double-press' | 'throttled' | 'accepted';

/**
 * The timing rule, with its memory. Function-key memory is kept per action, so two shortcuts
 * registered with one action share a double-press state. Times never seen are absent, not 0: the
 * monotonic clock starts near 0 when the page loads.
 */
export class HotkeyTiming {
  private readonly lastPress = new Map<string, number>();
  private readonly coolDownStart = new Map<string, number>();
  private lastAccepted: number | null = null;

  decide(action: string, shortcut: string, t: number): HotkeyDecision {
    let decision: HotkeyDecision;
    if (isFunctionKey(shortcut)) {
      const coolDown = this.coolDownStart.get(action);
      if (coolDown !== undefined && t - coolDown < COOL_DOWN_MS) return 'cool-down';
      const last = this.lastPress.get(action);
      const d = last === undefined ? Infinity : t - last;
      if (d < DUPLICATE_MS) return 'duplicate';
      this.lastPress.set(action, t);
      if (d > DOUBLE_PRESS_MS) return 'first-press';
      this.coolDownStart.set(action, t);
      decision = 'double-press';
    } else {
      if (this.lastAccepted !== null && t - this.lastAccepted < THROTTLE_MS) return 'throttled';
      decision = 'accepted';
    }
    this.lastAccepted = t;
    return decision;
  }
}

const stamp = () => new Date().toISOString();

/** Handles one event: the timing rule, then the action. Calls a callback and returns at once. */
export function handleHotkeyEvent(
  payload: HotkeyTriggeredPayload,
  timing: HotkeyTiming,
  options: HotkeyOptions,
  t: number,
): void {
  const { action, shortcut } = payload;
  logger.debug('[useHotkey] ✅ 收到热键事件:', payload);
  logger.debug(`[${stamp()}] 收到热键事件: action=${action}, shortcut=${shortcut}`);
  const decision = timing.decide(action, shortcut, t);
  switch (decision) {
    case 'cool-down':
      logger.debug(`[${stamp()}] 功能键冷却期中，忽略: ${shortcut}`);
      return;
    case 'duplicate':
      logger.debug(`[${stamp()}] 功能键重复事件，忽略: ${shortcut}`);
      return;
    case 'first-press':
      logger.debug(`[${stamp()}] 功能键热键首次触发，等待双击: ${shortcut}`);
      return;
    case 'throttled':
      logger.debug(`[${stamp()}] 热键节流中，忽略: ${shortcut}`);
      return;
    case 'double-press':
      logger.debug(`[${stamp()}] 功能键热键双击触发: ${shortcut}`);
      break;
    case 'accepted':
      break;
  }

  switch (action) {
    case 'toggle_recording':
      if (options.isTranscribing || options.aiProcessing) {
        logger.debug(
          `[${stamp()}] 正在处理中，忽略录音热键: isTranscribing=${options.isTranscribing}, aiProcessing=${options.aiProcessing}`,
        );
        return;
      }
      void options.onToggleRecording();
      return;
    case 'toggle_bubble':
      logger.debug(`[${stamp()}] toggle_bubble: showBubble=${options.showBubble}`);
      void (options.showBubble ? options.onUnfoldFromFloat() : options.onFoldToFloat());
      return;
    case 'show_window':
      return;
    default:
      console.warn('未知热键 action:', action);
  }
}

/**
 * Listens for the global hotkeys for as long as the main page lives. Subscribes once, after the
 * first render; the handler always reads the options of the latest render.
 */
export function useHotkey(options: HotkeyOptions, clock: Clock = monotonic): void {
  const latest = useRef(options);
  latest.current = options;
  const clockRef = useRef(clock);
  clockRef.current = clock;

  useEffect(() => {
    if (!isInShell()) {
      logger.debug('[useHotkey] 不在桌面程序中运行，跳过热键监听');
      return undefined;
    }
    const timing = new HotkeyTiming();
    logger.debug('[useHotkey] 正在注册热键事件监听器...');
    let unlisten: (() => void) | null = null;
    try {
      unlisten = listen<HotkeyTriggeredPayload>(HOTKEY_EVENT, (payload) =>
        handleHotkeyEvent(payload, timing, latest.current, clockRef.current()),
      );
      logger.debug('[useHotkey] ✅ 热键事件监听器注册成功');
    } catch (err) {
      console.error('[useHotkey] ❌ 热键事件监听器注册失败:', err);
    }
    return () => {
      if (!unlisten) return;
      logger.debug('[useHotkey] 清理热键事件监听器');
      unlisten();
    };
  }, []);
}

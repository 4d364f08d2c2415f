// The one entry through which the home page, the floating orb and the global hotkey start and
// stop a recording: before a start it makes sure the speech server answers.
import { useCallback, useRef } from 'react';
import { logger } from '../logger';
import { playConnectionFailedSound } from '../../pipeline/audioFeedback';
import { stopAllAudioPlayback } from '../../pages/components/audioSingleton';
import type { ShowNotice } from './useModelInit';

export type ToggleTrigger = 'manual' | 'hotkey';

export const CHECKING_NOTICE = '正在检查服务器状态，请稍后再试';
export const NOT_CONNECTED_NOTICE = '无法开始录音：服务器未连接';

export interface ToggleDeps {
  isRecording: boolean;
  /** The last known server status; null before the first check ends. */
  sttStatus: { connected: boolean } | null;
  refreshStatus: () => Promise<boolean>;
  toggleRecording: () => Promise<unknown>;
  enableSoundFeedback: boolean;
  showNotice: ShowNotice;
}

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** `requestToggleRecording(trigger)`: stable across renders, always acting on the latest values. */
export function useRequestToggleRecording(deps: ToggleDeps): (trigger: ToggleTrigger) => Promise<void> {
  const latest = useRef(deps);
  latest.current = deps;
  const checking = useRef(false);

  return useCallback(async (trigger: ToggleTrigger) => {
    const { isRecording, sttStatus } = latest.current;
    logger.debug(`[requestToggleRecording] trigger=${trigger}, isRecording=${isRecording}`);
    const starting = !isRecording;
    if (starting && !sttStatus?.connected) {
      // A second start during the check is refused, not queued.
      if (checking.current) {
        latest.current.showNotice('warning', CHECKING_NOTICE, 2000);
        return;
      }
      checking.current = true;
      let connected = false;
      try {
        connected = await latest.current.refreshStatus();
      } catch {
        connected = false;
      } finally {
        checking.current = false;
      }
      if (!connected) {
        if (latest.current.enableSoundFeedback) void playConnectionFailedSound();
        latest.current.showNotice('error', NOT_CONNECTED_NOTICE, 3500);
        return;
      }
    }
    try {
      if (starting) stopAllAudioPlayback();
      await latest.current.toggleRecording();
    } catch (err) {
      console.error('[requestToggleRecording] 错误:', err);
      latest.current.showNotice('error', `录音失败：${errorText(err)}`, 3000);
    }
  }, []);
}

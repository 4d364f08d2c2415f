// The home page's retry of a failed cloud AI step: the raw text goes to the server's text
// optimisation once more, and a success is handled as a new dictation result.
import { useCallback, useRef, useState } from 'react';
import { logger } from '../logger';
import { aiOptimizeText as defaultOptimize } from '../../pipeline/serverClient';
import type { TranscriptionResult } from '../../pipeline/transcribeRecording';
import type { CloudAiContext } from './cloudAiContext';
import type { ShowNotice } from './useModelInit';

export interface AiRetryDeps {
  aiFailure: { rawText: string } | null;
  context: CloudAiContext;
  enableTranslate: boolean;
  translateTarget: string;
  /** The recorder's last result, for its duration and recognition time. */
  lastResult: TranscriptionResult | null;
  handleTranscribeComplete: (result: TranscriptionResult) => Promise<unknown>;
  showNotice: ShowNotice;
  aiOptimizeText?: typeof defaultOptimize;
}

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export function useAiRetry(deps: AiRetryDeps): { aiRetrying: boolean; onRetryAi: () => Promise<void> } {
  const [aiRetrying, setAiRetrying] = useState(false);
  const latest = useRef(deps);
  latest.current = deps;
  const running = useRef(false);

  const onRetryAi = useCallback(async () => {
    const d = latest.current;
    const rawText = d.aiFailure?.rawText;
    if (!rawText || running.current) return;
    running.current = true;
    setAiRetrying(true);
    logger.debug('[App] AI 重试开始', rawText.length);
    try {
      const optimize = d.aiOptimizeText ?? defaultOptimize;
      const answer = await optimize({
        text: rawText,
        style: d.context.style,
        industries: d.context.industries,
        userNotes: d.context.userNotes,
        enableTranslate: d.enableTranslate,
        translateTarget: d.translateTarget,
      });
      if (answer.success && answer.data?.ai_success === true) {
        const result: TranscriptionResult = {
          text: rawText,
          optimized_text: answer.data.optimized_text,
          translated_text: answer.data.translated_text,
          ai_latency_ms: answer.data.ai_latency_ms,
          ai_success: true,
          duration_ms: d.lastResult?.duration_ms,
          latency_ms: d.lastResult?.latency_ms,
        } as TranscriptionResult;
        await latest.current.handleTranscribeComplete(result);
        latest.current.showNotice('success', 'AI 重试成功');
      } else {
        const message = (answer.success ? answer.data?.ai_error_message : answer.error?.message) || 'AI 重试失败';
        latest.current.showNotice('error', message);
      }
    } catch (err) {
      latest.current.showNotice('error', `AI 重试异常: ${errorText(err)}`);
    } finally {
      running.current = false;
      setAiRetrying(false);
    }
  }, []);

  return { aiRetrying, onRetryAi };
}

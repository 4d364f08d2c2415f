// A dictation that is not streamed goes to the server in one request once the recording has
// ended; the answer becomes the page's record of the finished dictation.
import { transcribeAudio, type ServerTranscriptData } from './serverClient';

export interface RecordingAiChoices {
  enableAIOptimize: boolean;
  enableTranslate: boolean;
  translateTarget: string;
  /** "cloud": the server runs the AI step; "local": the page does it afterwards. */
  aiProcessMode: string;
  style?: string;
  industries?: string;
  userNotes?: string;
  hotwords: string[];
}

export interface TranscribeRecordingOptions {
  ai: RecordingAiChoices;
  asrLanguage?: string;
  log: (line: string) => void;
}

const COPIED_FIELDS = [
  'text',
  'optimized_text',
  'translated_text',
  'latency_ms',
  'duration_ms',
  'ai_latency_ms',
  'ai_success',
  'ai_error_code',
  'ai_error_message',
  'ai_retry_after_seconds',
  'ai_rate_limited',
] as const satisfies readonly (keyof ServerTranscriptData)[];

/**
 * The outcome of one finished dictation, in the server's own field names, copied from the `data`
 * of a server answer; `audio_path` is the saved recording of a streamed dictation (the one-shot
 * path never sets it).
 */
export type TranscriptionResult = Pick<ServerTranscriptData, (typeof COPIED_FIELDS)[number]> & { audio_path?: string };

/** The answer's fields as received: no defaults, no trimming, absent ones stay absent. */
export function resultFromServerData(data: ServerTranscriptData): TranscriptionResult {
  const result: Record<string, unknown> = {};
  for (const k of COPIED_FIELDS) if (data[k] !== undefined) result[k] = data[k];
  return result as unknown as TranscriptionResult;
}

/** Sends a whole recording (16 kHz mono 16-bit PCM in base64) and answers its result; rejects on every failure. */
export async function transcribeRecording(
  audioBase64: string,
  { ai, asrLanguage = 'auto', log }: TranscribeRecordingOptions,
): Promise<TranscriptionResult> {
  const anyAi = ai.enableAIOptimize || ai.enableTranslate;
  const cloudAi = ai.aiProcessMode === 'cloud' && anyAi;
  if (cloudAi) log('使用服务端 AI 处理');
  else if (anyAi) log('使用客户端 AI 处理（将在回调中完成）');

  const response = await transcribeAudio(audioBase64, {
    language: asrLanguage,
    aiProcessMode: cloudAi ? 'cloud' : 'none',
    enableTranslate: ai.enableTranslate && cloudAi,
    translateTarget: ai.translateTarget,
    style: cloudAi ? ai.style : undefined,
    industries: cloudAi ? ai.industries : undefined,
    userNotes: ai.userNotes,
    hotwords: ai.hotwords,
  });
  if (!response.success || !response.data) {
    throw new Error(typeof response.error === 'string' && response.error !== '' ? response.error : '转写失败');
  }
  return resultFromServerData(response.data);
}

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { transcribeRecording, type RecordingAiChoices } from './transcribeRecording';
import { quietConsole, startServerForPage, type CloudServer } from '../test/cloudServer';

const TRANSCRIBE = '/api/v1/transcribe';
// 0.75 s of 16 kHz PCM silence.
const PCM = 'AAAA'.repeat(8000);

const AI_OFF: RecordingAiChoices = {
  enableAIOptimize: false,
  enableTranslate: false,
  translateTarget: '英语',
  aiProcessMode: 'cloud',
  style: 'minutes',
  industries: '医疗：影像',
  userNotes: '保留术语',
  hotwords: ['索瓦'],
};

let server: CloudServer;
beforeEach(async () => {
  quietConsole();
  ({ server } = await startServerForPage());
});
afterEach(async () => {
  await server.stop();
});

describe('what the upload asks for', () => {
  it.each<[string, Partial<RecordingAiChoices>, Record<string, unknown>, string[]]>([
    [
      'cloud mode, translation only: the server does both steps',
      { enableTranslate: true },
      { enable_ai_optimize: true, style: 'minutes', industries: '医疗：影像', user_notes: '保留术语', enable_translate: true, translate_target: '英语' },
      ['使用服务端 AI 处理'],
    ],
    [
      'local mode with optimisation: nothing of the AI step travels',
      { enableAIOptimize: true, aiProcessMode: 'local' },
      { enable_ai_optimize: false, enable_translate: false },
      ['使用客户端 AI 处理（将在回调中完成）'],
    ],
    ['both switches off in cloud mode', {}, { enable_ai_optimize: false, enable_translate: false }, []],
    ['both switches off in local mode', { aiProcessMode: 'local' }, { enable_ai_optimize: false, enable_translate: false }, []],
  ])('%s', async (_name, choices, expected, logged) => {
    const log = vi.fn();
    await transcribeRecording(PCM, { ai: { ...AI_OFF, ...choices }, asrLanguage: 'zh', log });
    const body = server.requestsTo(TRANSCRIBE)[0]!.body;
    expect(body).toMatchObject({ audio_base64: PCM, format: 'pcm', sample_rate: 16000 });
    expect(body.options).toMatchObject({
      language: 'zh', enable_vad: true, return_timestamps: false, input_source: 'recording', hotwords: ['索瓦'], ...expected,
    });
    for (const absent of ['style', 'industries', 'user_notes', 'translate_target']) {
      if (!(absent in expected)) expect(body.options).not.toHaveProperty(absent);
    }
    expect(log.mock.calls.map((c) => c[0])).toEqual(logged);
  });
});

describe('the result', () => {
  it('copies the answer field by field and never carries a recording path', async () => {
    const result = await transcribeRecording(PCM, { ai: { ...AI_OFF, enableTranslate: true }, log: () => {} });
    expect(result).toEqual({
      text: '750ms',
      optimized_text: '优化(minutes): 750ms',
      translated_text: '翻译(英语): 750ms',
      latency_ms: expect.any(Number),
      duration_ms: 750,
      ai_latency_ms: 12,
      ai_success: true,
    });
  });

  it('carries a failed or rate-limited AI step as the server reported it', async () => {
    server.faults.aiRateLimited = 30;
    const result = await transcribeRecording(PCM, { ai: { ...AI_OFF, enableAIOptimize: true }, log: () => {} });
    expect(result).toMatchObject({
      text: '750ms', ai_success: false, ai_rate_limited: true, ai_retry_after_seconds: 30, ai_error_code: 'RATE_LIMITED',
    });
    expect(result).not.toHaveProperty('optimized_text');
  });

  it('returns an empty text as it came', async () => {
    await server.stop();
    ({ server } = await startServerForPage({ recognise: () => '' }));
    await expect(transcribeRecording(PCM, { ai: AI_OFF, log: () => {} })).resolves.toMatchObject({ text: '' });
  });

  it.each<[string, unknown, string]>([
    ['success false with an error text', { success: false, error: '音频过短' }, '音频过短'],
    ['success false without one', { success: false }, '转写失败'],
    ['success without data', { success: true }, '转写失败'],
  ])('rejects an answer with %s', async (_name, answer, message) => {
    vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response(JSON.stringify(answer)));
    await expect(transcribeRecording(PCM, { ai: AI_OFF, log: () => {} })).rejects.toThrow(message);
  });

  it('passes a network failure through unchanged', async () => {
    server.faults.html502 = [TRANSCRIBE];
    await expect(transcribeRecording(PCM, { ai: AI_OFF, log: () => {} })).rejects.toThrow('转写失败: 502 Bad Gateway');
  });
});

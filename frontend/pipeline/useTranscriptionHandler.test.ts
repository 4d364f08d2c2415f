import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { installFakeLlm, type FakeLlm, type FakeLlmOptions } from '../test/fakeLlm';
import { AppEvents, eventBus } from '../shell/eventBus';
import { INDUSTRY_CONFIG_KEY } from '../pages/industry/industryConfig';
import { USER_NOTES_KEY } from '../pages/settings/userNotes';
import { resetLlmConfigCache } from './llmConfig';
import { EMPTY_ANSWER_ERROR, NO_PROVIDER_ERROR } from './localAi';
import {
  makeFlowId,
  mapStylePreset,
  rateLimitText,
  sanitizePasteText,
  useTranscriptionHandler,
  type TranscriptionHandlerOptions,
} from './useTranscriptionHandler';

type Result = Parameters<ReturnType<typeof useTranscriptionHandler>['handleTranscribeComplete']>[0];

const OPTIONS: TranscriptionHandlerOptions = {
  enableAIOptimize: false,
  enableTranslate: false,
  translateTarget: '英语',
  aiProcessMode: 'cloud',
  enableAutoPaste: true,
  autoPasteDelay: 0,
  showBilingual: false,
  stylePreset: 'standard',
};
const T = '今天天气不错';
const BASE: Result = { text: `  ${T}\n`, latency_ms: 321, duration_ms: 4000, audio_path: '/rec/a.wav' };
const NULL_ROW = { optimizedText: null, translatedText: null, aiLatencyMs: null };

let unsubscribe: () => void;
let order: string[];

async function setup(options: Partial<TranscriptionHandlerOptions> = {}, llm: FakeLlmOptions = {}) {
  const bridge = await installFakeLlm(llm);
  bridge.answer('save_transcription', (a) => {
    order.push('save');
    void a;
    return 7;
  });
  bridge.answer('paste_text', () => {
    order.push('paste');
    return null;
  });
  const hook = renderHook(() => useTranscriptionHandler({ ...OPTIONS, ...options }));
  const handle = async (result: Result) => {
    await act(() => hook.result.current.handleTranscribeComplete(result));
    return hook.result.current;
  };
  return { bridge, hook, handle };
}

/** The saved rows without the fields every save carries from the result. */
function savedRows(bridge: FakeLlm) {
  return bridge.callsOf('save_transcription').map((row) => {
    expect(row).toMatchObject({ originalText: T, audioPath: '/rec/a.wav', durationMs: 4000, sttLatencyMs: 321 });
    const { optimizedText, translatedText, aiLatencyMs } = row;
    return { optimizedText, translatedText, aiLatencyMs };
  });
}
const pasted = (bridge: FakeLlm) => bridge.callsOf('paste_text').map((a) => a.text);

beforeEach(() => {
  order = [];
  unsubscribe = eventBus.on(AppEvents.TRANSCRIPTION_SAVED, () => order.push('event'));
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  unsubscribe();
  resetLlmConfigCache();
});

describe('helpers', () => {
  it.each([
    ['standard', 'standard'],
    ['minimal', 'minimal'],
    ['minutes', 'work'],
    ['qna', 'qa'],
    ['other', 'other'],
  ])('mapStylePreset(%s) is %s', (preset, style) => {
    expect(mapStylePreset(preset)).toBe(style);
  });

  it.each([
    [undefined, 'AI 限流，建议 30秒后重试'],
    [0, 'AI 限流，建议 30秒后重试'],
    [12, 'AI 限流，建议 12秒后重试'],
  ])('the rate-limit text for %s seconds', (seconds, text) => {
    expect(rateLimitText(seconds)).toBe(text);
  });

  it('makes flow ids from the local date and time and 8 random hex digits', () => {
    const a = makeFlowId(new Date(2025, 2, 14, 9, 30, 5));
    expect(a).toMatch(/^rec_20250314_093005_[0-9a-f]{8}$/);
    expect(makeFlowId(new Date(2025, 11, 1, 23, 0, 0))).toMatch(/^rec_20251201_230000_[0-9a-f]{8}$/);
    expect(new Set(Array.from({ length: 20 }, () => makeFlowId())).size).toBe(20);
  });

  it.each([
    ['plain text', 'plain text'],
    ['行一\n行二\t列', '行一\n行二\t列'],
    ['a\r\nb', 'a\nb'],
    ['\u001b[31mred\u001b[0m\u0007', '[31mred[0m'],
    ['x\u0000y\u007fz\u0085w\u009b', 'xyzw'],
    ['中文，标点。\u3000全角', '中文，标点。\u3000全角'],
  ])('sanitizePasteText(%j)', (text, clean) => {
    expect(sanitizePasteText(text)).toBe(clean);
  });
});

describe('a result without AI step', () => {
  it('saves the trimmed text, announces, resets the AI state and pastes', async () => {
    const { bridge, handle } = await setup();
    const state = await handle({ ...BASE, optimized_text: '不该用', ai_latency_ms: 9 });
    expect(bridge.callsOf('save_transcription')).toEqual([
      { originalText: T, optimizedText: null, translatedText: null, audioPath: '/rec/a.wav', durationMs: 4000, sttLatencyMs: 321, aiLatencyMs: null },
    ]);
    expect(bridge.callsOf('paste_text')).toEqual([{ text: T, delayMs: 100 }]);
    expect(order).toEqual(['save', 'event', 'paste']);
    expect(state).toMatchObject({ aiText: '', aiError: null, aiFailure: null, localAiLatencyMs: null, aiProcessing: false });
  });

  it.each([['empty', ''], ['blank', ' \n\t\u3000'], ['absent', undefined]])('an %s text changes nothing', async (_n, text) => {
    const { bridge, handle } = await setup({ enableAIOptimize: true, aiProcessMode: 'local' });
    const state = await handle({ ...BASE, text: text as string });
    expect(bridge.calls.filter((c) => !c.cmd.startsWith('plugin:'))).toEqual([]);
    expect(order).toEqual([]);
    expect(state).toMatchObject({ aiText: '', aiError: null, aiProcessing: false });
  });

  it('sends absent, empty and 0 values as null', async () => {
    const { bridge, handle } = await setup();
    await handle({ text: T, latency_ms: 0, duration_ms: 0, audio_path: '' });
    expect(bridge.callsOf('save_transcription')[0]).toEqual({ originalText: T, ...NULL_ROW, audioPath: null, durationMs: null, sttLatencyMs: null });
  });
});

describe('cloud mode decisions', () => {
  const OPT = '今天天气不错。';
  const TRANS = 'The weather is nice today.';
  it.each([
    {
      name: 'optimised text present',
      options: { enableAIOptimize: true },
      result: { optimized_text: OPT, ai_latency_ms: 800 },
      row: { optimizedText: OPT, translatedText: null, aiLatencyMs: 800 },
      paste: OPT,
      aiText: OPT,
      latency: 800,
    },
    {
      name: '"无" counts as absent',
      options: { enableAIOptimize: true },
      result: { optimized_text: '无', ai_latency_ms: 800 },
      row: { optimizedText: null, translatedText: null, aiLatencyMs: 800 },
      paste: T,
      aiText: T,
      latency: 800,
    },
    {
      name: 'blank texts count as absent, an AI time of 0 as none',
      options: { enableAIOptimize: true, enableTranslate: true, showBilingual: true },
      result: { optimized_text: ' \n', translated_text: '', ai_latency_ms: 0 },
      row: NULL_ROW,
      paste: T,
      aiText: T,
      latency: null,
    },
    {
      name: 'texts are used as the server sent them',
      options: { enableAIOptimize: true },
      result: { optimized_text: ' 好。 ' },
      row: { optimizedText: ' 好。 ', translatedText: null, aiLatencyMs: null },
      paste: ' 好。 ',
      aiText: ' 好。 ',
      latency: null,
    },
    {
      name: 'translation shown, bilingual with the optimised text in front',
      options: { enableAIOptimize: true, enableTranslate: true, showBilingual: true },
      result: { optimized_text: OPT, translated_text: TRANS, ai_latency_ms: 900 },
      row: { optimizedText: OPT, translatedText: TRANS, aiLatencyMs: 900 },
      paste: `${OPT}\n${TRANS}`,
      aiText: TRANS,
      latency: 900,
    },
    {
      name: 'translation without optimised text: the recognised text in front',
      options: { enableTranslate: true, showBilingual: true },
      result: { optimized_text: '无', translated_text: TRANS },
      row: { optimizedText: null, translatedText: TRANS, aiLatencyMs: null },
      paste: `${T}\n${TRANS}`,
      aiText: TRANS,
      latency: null,
    },
    {
      name: 'translation on, bilingual off: the translation alone',
      options: { enableTranslate: true },
      result: { optimized_text: OPT, translated_text: TRANS },
      row: { optimizedText: OPT, translatedText: TRANS, aiLatencyMs: null },
      paste: TRANS,
      aiText: TRANS,
      latency: null,
    },
    {
      name: 'translation on and bilingual, only an optimised text: recognised + optimised',
      options: { enableAIOptimize: true, enableTranslate: true, showBilingual: true },
      result: { optimized_text: OPT },
      row: { optimizedText: OPT, translatedText: null, aiLatencyMs: null },
      paste: `${T}\n${OPT}`,
      aiText: OPT,
      latency: null,
    },
    {
      name: 'translation off while the server sent one: optimised shown, translation stored',
      options: { enableAIOptimize: true, showBilingual: true },
      result: { optimized_text: OPT, translated_text: TRANS, ai_success: true },
      row: { optimizedText: OPT, translatedText: TRANS, aiLatencyMs: null },
      paste: OPT,
      aiText: OPT,
      latency: null,
    },
  ])('$name', async ({ options, result, row, paste, aiText, latency }) => {
    const { bridge, handle } = await setup(options);
    const state = await handle({ ...BASE, ...result });
    expect(savedRows(bridge)).toEqual([row]);
    expect(pasted(bridge)).toEqual([paste]);
    expect(order).toEqual(['save', 'event', 'paste']);
    expect(state).toMatchObject({ aiText, aiError: null, aiFailure: null, localAiLatencyMs: latency, aiProcessing: false });
    expect(bridge.llmCalls()).toEqual([]);
  });

  it.each([
    {
      name: 'rate limited without a retry time',
      result: { ai_rate_limited: true, ai_error_code: 'RATE_LIMITED' },
      error: 'AI 限流，建议 30秒后重试',
      failure: { errorCode: 'RATE_LIMITED', isRateLimited: true },
    },
    {
      name: 'rate limited for 0 seconds',
      result: { ai_rate_limited: true, ai_retry_after_seconds: 0 },
      error: 'AI 限流，建议 30秒后重试',
      failure: { retryAfterSeconds: 0, isRateLimited: true },
    },
    {
      name: 'rate limited with a retry time',
      result: { ai_rate_limited: true, ai_retry_after_seconds: 12, ai_error_message: '请求过多' },
      error: 'AI 限流，建议 12秒后重试',
      failure: { errorMessage: '请求过多', retryAfterSeconds: 12, isRateLimited: true },
    },
    {
      name: 'a failure with its message',
      result: { ai_error_code: 'LLM_ERROR', ai_error_message: '模型超时', ai_rate_limited: false },
      error: '模型超时',
      failure: { errorCode: 'LLM_ERROR', errorMessage: '模型超时', isRateLimited: false },
    },
    { name: 'a failure without message', result: { ai_error_message: '' }, error: 'AI 优化失败', failure: { errorMessage: '' } },
  ])('failed AI step: $name', async ({ result, error, failure }) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { bridge, handle } = await setup({ enableAIOptimize: true, enableTranslate: true, showBilingual: true });
    const state = await handle({ ...BASE, ai_success: false, optimized_text: '不用', translated_text: '不用', ai_latency_ms: 50, ...result });
    expect(savedRows(bridge)).toEqual([NULL_ROW]);
    expect(pasted(bridge)).toEqual([T]);
    expect(order).toEqual(['save', 'event', 'paste']);
    expect(state).toMatchObject({ aiText: T, aiError: error, aiFailure: { rawText: T, ...failure }, localAiLatencyMs: null });
    expect(Object.keys(state.aiFailure!).sort()).toEqual(['rawText', ...Object.keys(failure)].sort());
    expect(warn.mock.calls[0]![0]).toBe('[useTranscriptionHandler] AI 处理失败:');
  });

  it('an AI time from an earlier result is not kept beside a result without one', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { handle } = await setup({ enableAIOptimize: true });
    expect((await handle({ ...BASE, optimized_text: '好', ai_latency_ms: 800 })).localAiLatencyMs).toBe(800);
    expect((await handle({ ...BASE, ai_success: false })).localAiLatencyMs).toBeNull();
    await handle({ ...BASE, optimized_text: '好', ai_latency_ms: 800 });
    expect((await handle({ ...BASE, optimized_text: '好' })).localAiLatencyMs).toBeNull();
  });

  it('the next result and clearAiError clear a failure', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { hook, handle } = await setup({ enableAIOptimize: true });
    await handle({ ...BASE, ai_success: false });
    expect(hook.result.current.aiFailure).not.toBeNull();
    act(() => hook.result.current.clearAiError());
    expect(hook.result.current).toMatchObject({ aiError: null, aiFailure: null, aiText: T });
    await handle({ ...BASE, ai_success: false });
    const state = await handle({ ...BASE, optimized_text: '好' });
    expect(state).toMatchObject({ aiError: null, aiFailure: null, aiText: '好' });
  });
});

describe('local mode', () => {
  const FLOW = /^rec_\d{8}_\d{6}_[0-9a-f]{8}$/;
  // Each answer takes a few milliseconds, so the measured AI time is never 0 (which is stored as none).
  const reply = async (a: Record<string, unknown>) => {
    await new Promise((r) => setTimeout(r, 3));
    return a.mode === 'translate'
      ? JSON.stringify({ optimized_text: `再优化(${String(a.userText)})`, translated_text: `译(${String(a.userText)})` })
      : `优(${String(a.userText)})`;
  };

  beforeEach(() => {
    localStorage.setItem(USER_NOTES_KEY, JSON.stringify([
      { id: 'a', content: '我的公司名称是“示例科技”', enabled: true, createdAt: 1 },
      { id: 'b', content: '停用的说明', enabled: false, createdAt: 2 },
    ]));
    localStorage.setItem(INDUSTRY_CONFIG_KEY, JSON.stringify({ selections: [{ industry: '金融', domains: ['银行'] }], customIndustries: [], customTerms: ['ROI'] }));
  });

  it.each([
    {
      name: 'optimise only',
      options: { enableAIOptimize: true },
      requests: [['optimize', T]],
      row: { optimizedText: `优(${T})`, translatedText: null },
      paste: `优(${T})`,
      aiText: `优(${T})`,
    },
    {
      name: 'translate only, bilingual',
      options: { enableTranslate: true, showBilingual: true },
      requests: [['translate', T]],
      row: { optimizedText: null, translatedText: `译(${T})` },
      paste: `${T}\n译(${T})`,
      aiText: `译(${T})`,
    },
    {
      name: 'both, bilingual: the recognised text in front, the first answer stored as optimised',
      options: { enableAIOptimize: true, enableTranslate: true, showBilingual: true },
      requests: [['optimize', T], ['translate', `优(${T})`]],
      row: { optimizedText: `优(${T})`, translatedText: `译(优(${T}))` },
      paste: `${T}\n译(优(${T}))`,
      aiText: `译(优(${T}))`,
    },
  ])('$name', async ({ options, requests, row, paste, aiText }) => {
    const { bridge, handle } = await setup({ aiProcessMode: 'local', stylePreset: 'minutes', translateTarget: '日语', ...options }, { reply });
    const state = await handle(BASE);
    const calls = bridge.llmCalls();
    expect(calls.map((c) => [c.mode, c.userText])).toEqual(requests);
    for (const c of calls) {
      expect(c).toMatchObject({ style: 'work', industriesPresent: true, industriesCount: 1, aiProcessMode: 'local', userId: '' });
      expect(c.flowId).toMatch(FLOW);
      expect(c.flowId).toBe(calls[0]!.flowId);
      // The user's enabled notes, then the custom-terms note.
      expect(String(c.systemPrompt).endsWith('## 用户特殊要求\n我的公司名称是“示例科技”\n专业词汇（保留原样）：ROI')).toBe(true);
      expect(String(c.systemPrompt)).toContain('你精通以下领域：金融（银行）');
      if (c.mode === 'translate') expect(c).toMatchObject({ translateEnabled: true, translateTarget: '日语' });
      else expect(c).toMatchObject({ translateEnabled: false });
    }
    const [saved] = savedRows(bridge);
    expect(saved).toMatchObject(row);
    expect(saved!.aiLatencyMs).toBeGreaterThanOrEqual(requests.length * 3);
    expect(pasted(bridge)).toEqual([paste]);
    expect(order).toEqual(['save', 'event', 'paste']);
    expect(state).toMatchObject({ aiText, aiError: null, aiFailure: null, aiProcessing: false, localAiLatencyMs: saved!.aiLatencyMs });
  });

  it('any mode other than "cloud" is local, without notes or industries when none are stored', async () => {
    localStorage.clear();
    const { bridge, handle } = await setup({ aiProcessMode: 'something', enableAIOptimize: true });
    await handle(BASE);
    const [call] = bridge.llmCalls();
    expect(call).toMatchObject({ mode: 'optimize', style: 'standard', industriesPresent: false, industriesCount: 0 });
    expect(String(call!.systemPrompt)).not.toContain('## 用户特殊要求');
  });

  it('is busy from the start until the paste has finished', async () => {
    let answer!: (text: string) => void;
    const { bridge, hook } = await setup(
      { aiProcessMode: 'local', enableAIOptimize: true },
      { reply: () => new Promise<string>((r) => (answer = r)) },
    );
    let done!: Promise<void>;
    act(() => {
      done = hook.result.current.handleTranscribeComplete(BASE);
    });
    await vi.waitFor(() => expect(bridge.llmCalls()).toHaveLength(1));
    expect(hook.result.current.aiProcessing).toBe(true);
    let pasteSeenBusy: boolean | null = null;
    bridge.answer('paste_text', () => {
      pasteSeenBusy = hook.result.current.aiProcessing;
      return null;
    });
    await act(async () => {
      answer('好');
      await done;
    });
    expect(pasteSeenBusy).toBe(true);
    expect(hook.result.current.aiProcessing).toBe(false);
  });

  it.each([
    {
      name: 'no provider chosen: the page error with "Error: "',
      options: { enableAIOptimize: true, enableTranslate: true, showBilingual: true },
      llm: { providerId: null },
      error: `Error: ${NO_PROVIDER_ERROR}`,
      row: NULL_ROW,
      paste: T,
    },
    {
      name: 'the core refuses: its text unchanged',
      options: { enableAIOptimize: true },
      llm: { reply: () => Promise.reject('LLM API 错误 (401): bad key') },
      error: 'LLM API 错误 (401): bad key',
      row: NULL_ROW,
      paste: T,
    },
    {
      name: 'an empty answer is a failure: the recognised text is saved and pasted',
      options: { enableAIOptimize: true },
      llm: { reply: () => '' },
      error: `Error: ${EMPTY_ANSWER_ERROR}`,
      row: NULL_ROW,
      paste: T,
    },
    {
      name: 'translation fails after the optimisation: the optimised text is kept and pasted alone',
      options: { enableAIOptimize: true, enableTranslate: true, showBilingual: true },
      llm: { reply: (a: Record<string, unknown>) => (a.mode === 'translate' ? Promise.reject('LLM 请求超时') : '优化后') },
      error: 'LLM 请求超时',
      row: { optimizedText: '优化后', translatedText: null, aiLatencyMs: null },
      paste: '优化后',
    },
    {
      name: 'translation fails after an optimisation that changed nothing: no optimised text stored',
      options: { enableAIOptimize: true, enableTranslate: true },
      llm: { reply: (a: Record<string, unknown>) => (a.mode === 'translate' ? Promise.reject('x') : T) },
      error: 'x',
      row: NULL_ROW,
      paste: T,
    },
    {
      name: 'translate only and the answer is empty',
      options: { enableTranslate: true, showBilingual: true },
      llm: { reply: () => '' },
      error: `Error: ${EMPTY_ANSWER_ERROR}`,
      row: NULL_ROW,
      paste: T,
    },
  ])('$name', async ({ options, llm, error, row, paste }) => {
    const { bridge, handle } = await setup({ aiProcessMode: 'local', ...options }, llm as FakeLlmOptions);
    const state = await handle(BASE);
    expect(savedRows(bridge)).toEqual([row]);
    expect(pasted(bridge)).toEqual([paste]);
    expect(order).toEqual(['save', 'paste', 'event']);
    expect(state).toMatchObject({ aiText: '', aiError: error, aiFailure: null, aiProcessing: false, localAiLatencyMs: null });
  });
});

describe('saving and pasting', () => {
  it('a failed save is only logged: the event still fires and the paste still happens', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { bridge, handle } = await setup();
    bridge.fail('save_transcription', 'database is locked');
    await handle(BASE);
    expect(error).toHaveBeenCalledWith('[useTranscriptionHandler] 保存转录记录失败:', 'database is locked');
    expect(order).toEqual(['event', 'paste']);
  });

  it('a failed paste is only logged', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { bridge, handle } = await setup();
    bridge.fail('paste_text', '复制到剪贴板失败: no display');
    await handle(BASE);
    expect(error).toHaveBeenCalledWith('自动粘贴失败:', '复制到剪贴板失败: no display');
  });

  it('outside the desktop shell nothing is saved, the event still fires', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { bridge, handle } = await setup();
    bridge.uninstall();
    await handle(BASE);
    expect(bridge.callsOf('save_transcription')).toEqual([]);
    expect(order).toEqual(['event']);
  });

  it('with auto-paste off nothing is pasted and nothing waited for', async () => {
    const { bridge, handle } = await setup({ enableAutoPaste: false, autoPasteDelay: 60_000 });
    await handle(BASE);
    expect(bridge.callsOf('paste_text')).toEqual([]);
  });

  it('bilingual without translation pastes the plain text', async () => {
    const { bridge, handle } = await setup({ enableAIOptimize: true, showBilingual: true });
    await handle({ ...BASE, optimized_text: '优' });
    expect(pasted(bridge)).toEqual(['优']);
  });

  it('waits the paste delay first', async () => {
    const { bridge, hook } = await setup({ autoPasteDelay: 300 });
    const started = performance.now();
    let pastedAt = 0;
    bridge.answer('paste_text', () => void (pastedAt = performance.now()));
    await act(() => hook.result.current.handleTranscribeComplete(BASE));
    expect(pastedAt - started).toBeGreaterThanOrEqual(290);
  });

  it('pastes model text without control characters but saves it as it came', async () => {
    const { bridge, handle } = await setup({ enableAIOptimize: true });
    await handle({ ...BASE, optimized_text: '好\u001b[2J的\r\n第二行\t完' });
    expect(pasted(bridge)).toEqual(['好[2J的\n第二行\t完']);
    expect(savedRows(bridge)[0]!.optimizedText).toBe('好\u001b[2J的\r\n第二行\t完');
  });

  it('pastes nothing when only control characters are left', async () => {
    const { bridge, handle } = await setup({ enableAIOptimize: true });
    await handle({ ...BASE, optimized_text: '\u0007\u001b' });
    expect(bridge.callsOf('paste_text')).toEqual([]);
  });
});

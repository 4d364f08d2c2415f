import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FAKE_API_KEY, installFakeLlm } from '../test/fakeLlm';
import { installFakeBridge } from '../test/fakeBridge';
import { resetLlmConfigCache } from './llmConfig';
import { buildSystemPrompt } from './promptBuilder';
import {
  EMPTY_ANSWER_ERROR,
  NO_PROVIDER_ERROR,
  PROMPT_DEBUG_KEY,
  TRANSLATION_PARSE_WARNING,
  UNKNOWN_PROVIDER_ERROR,
  fnv1a32Hash,
  getActiveLlmCredentials,
  localAiProcess,
  localAiProcessText,
  maskedLlmHeaders,
  parseTranslationJson,
  readPromptDebugLog,
  writePromptDebugLog,
  type PromptDebugEntry,
} from './localAi';

const TRANSLATION = '{"optimized_text": "你好，世界。", "translated_text": "Hello, world."}';
const PARSED = { optimized_text: '你好，世界。', translated_text: 'Hello, world.' };

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  resetLlmConfigCache();
});

describe('fnv1a32Hash', () => {
  it.each([
    ['', 'fnv1a32:811c9dc5'],
    ['abc', 'fnv1a32:1a47e90b'],
    ['你好', 'fnv1a32:d7bc7166'],
    // Leading zeros are kept: eight digits always.
    ['10I', 'fnv1a32:00333277'],
    // A character outside the BMP counts as its two surrogate units.
    ['𝄞', 'fnv1a32:dae009c7'],
  ])('%j gives %s', (text, hash) => {
    expect(fnv1a32Hash(text)).toBe(hash);
  });
});

describe('maskedLlmHeaders', () => {
  it.each([
    ['mimo', { 'Content-Type': 'application/json', 'api-key': '***' }],
    ['deepseek', { 'Content-Type': 'application/json', Authorization: 'Bearer ***' }],
    ['', { 'Content-Type': 'application/json', Authorization: 'Bearer ***' }],
  ])('%s', (id, headers) => {
    expect(maskedLlmHeaders(id)).toEqual(headers);
  });
});

describe('parseTranslationJson', () => {
  it.each([
    ['plain JSON', TRANSLATION, PARSED],
    ['JSON with blanks around it', `\n  ${TRANSLATION}\n`, PARSED],
    ['JSON in a code fence', '```json\n' + TRANSLATION + '\n```', PARSED],
    ['JSON after a sentence', '好的，结果如下：' + TRANSLATION, PARSED],
    ['JSON with further fields', '{"optimized_text":"a","translated_text":"b","note":"x"}', { optimized_text: 'a', translated_text: 'b' }],
    ['prose holding braces before the object', '说明 {x} 然后 ' + TRANSLATION, undefined],
    ['prose after the object that closes with "}"', TRANSLATION + ' 备注}', undefined],
    ['a valid JSON text that holds the object', JSON.stringify(TRANSLATION), undefined],
    ['a valid JSON array that holds the object', `[${TRANSLATION}]`, undefined],
    ['valid JSON without translated_text', '{"optimized_text":"a"}', undefined],
    ['valid JSON with an empty optimized_text', '{"optimized_text":"","translated_text":"b"}', undefined],
    ['valid JSON with the texts as numbers', '{"optimized_text":1,"translated_text":2}', undefined],
    ['the keys in the other order inside prose', '结果：{"translated_text":"b","optimized_text":"a"}', undefined],
    ['prose with a missing field', '结果：{"optimized_text":"a"} 和 "translated_text"', undefined],
    ['plain text', 'Hello, world.', undefined],
    ['empty', '', undefined],
  ])('%s', (_name, answer, expected) => {
    expect(parseTranslationJson(answer)).toEqual(expected);
  });

  it('a valid JSON answer is not searched further even when a span inside would parse', () => {
    // Valid JSON as a whole (a string); its content would be found by the search.
    const answer = JSON.stringify('前言 ' + TRANSLATION);
    expect(parseTranslationJson(answer)).toBeUndefined();
    expect(parseTranslationJson(JSON.parse(answer) as string)).toEqual(PARSED);
  });
});

describe('getActiveLlmCredentials', () => {
  it.each([
    ['no active provider', { providerId: null }, NO_PROVIDER_ERROR],
    ['an empty provider id', { providerId: '' }, NO_PROVIDER_ERROR],
    ['a provider the catalogue lacks', { providerId: 'gone' }, UNKNOWN_PROVIDER_ERROR],
  ])('%s fails', async (_name, options, message) => {
    const llm = await installFakeLlm(options);
    expect(() => getActiveLlmCredentials()).toThrow(new Error(message));
    await expect(localAiProcess({ mode: 'optimize', text: 'x' })).rejects.toThrow(message);
    localStorage.setItem(PROMPT_DEBUG_KEY, '1');
    await expect(localAiProcess({ mode: 'optimize', text: 'x' })).rejects.toThrow(message);
    expect(llm.llmCalls()).toEqual([]);
    expect(llm.debugLogText()).toBeNull();
  });

  it('gives the saved settings', async () => {
    await installFakeLlm();
    expect(getActiveLlmCredentials()).toEqual({ base_url: 'https://llm.example/v1/', api_key: FAKE_API_KEY, model_id: 'model-x' });
  });

  it('gives the catalogue defaults and an empty key for a provider never saved', async () => {
    await installFakeLlm({ providerId: 'deepseek', saved: null });
    expect(getActiveLlmCredentials()).toEqual({ base_url: 'https://api.deepseek.com/v1', api_key: '', model_id: 'deepseek-chat' });
  });
});

describe('localAiProcess requests', () => {
  it('sends an optimisation with the built prompt and the log fields', async () => {
    const llm = await installFakeLlm();
    const notes = [{ id: 'n', content: '输出时每句话单独一行', enabled: true, createdAt: 1 }];
    const industries = [{ industry: '金融', domains: ['银行'] }];
    const result = await localAiProcess({
      mode: 'optimize',
      text: '  原文  ',
      style: 'work',
      industries,
      userNotes: notes,
      flowId: 'rec_20250314_093005_4fa07c1e',
      userId: '',
    });
    expect(result).toEqual({ text: '答:  原文  ', prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 });
    const [args] = llm.llmCalls();
    expect(Object.keys(args!)).toEqual([
      'providerId', 'baseUrl', 'apiKey', 'modelId', 'flowId', 'userId', 'aiProcessMode', 'mode', 'style',
      'industriesPresent', 'industriesCount', 'translateEnabled', 'systemPrompt', 'userText', 'temperature',
    ]);
    expect(args).toEqual({
      providerId: 'deepseek',
      baseUrl: 'https://llm.example/v1/',
      apiKey: FAKE_API_KEY,
      modelId: 'model-x',
      flowId: 'rec_20250314_093005_4fa07c1e',
      userId: '',
      aiProcessMode: 'local',
      mode: 'optimize',
      style: 'work',
      industriesPresent: true,
      industriesCount: 1,
      translateEnabled: false,
      systemPrompt: buildSystemPrompt({ style: 'work', industries, userNotes: notes }),
      userText: '  原文  ',
      temperature: 0.3,
    });
  });

  it('sends a translation with its target and takes the translated text', async () => {
    const llm = await installFakeLlm({ reply: () => '```json\n' + TRANSLATION + '\n```' });
    const result = await localAiProcess({ mode: 'translate', text: '你好世界', translateTarget: '英语' });
    expect(result).toEqual({ text: 'Hello, world.', optimized_text: '你好，世界。', prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 });
    const [args] = llm.llmCalls();
    expect(args).toMatchObject({ mode: 'translate', style: 'standard', translateEnabled: true, translateTarget: '英语', industriesPresent: false, industriesCount: 0 });
    expect(args).not.toHaveProperty('flowId');
    expect(args).not.toHaveProperty('userId');
    expect(args!.systemPrompt).toBe(buildSystemPrompt({ style: 'standard', translateTo: '英语' }));
  });

  it('uses the raw answer with a warning when a translation cannot be parsed', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await installFakeLlm({ reply: () => '{"optimized_text":"a"}' });
    expect(await localAiProcessText({ mode: 'translate', text: 't', translateTarget: '日语' })).toBe('{"optimized_text":"a"}');
    expect(warn).toHaveBeenCalledWith(TRANSLATION_PARSE_WARNING);
  });

  it('a translation without target is sent without the protocol and not parsed', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const llm = await installFakeLlm({ reply: () => TRANSLATION });
    expect(await localAiProcessText({ mode: 'translate', text: 't', translateTarget: '' })).toBe(TRANSLATION);
    const [args] = llm.llmCalls();
    expect(args).toMatchObject({ translateEnabled: false, systemPrompt: buildSystemPrompt({ style: 'standard' }) });
    expect(args).not.toHaveProperty('translateTarget');
    expect(warn).not.toHaveBeenCalled();
  });

  it('a caller prompt replaces the built one and a translation is still parsed', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const llm = await installFakeLlm({ reply: () => 'plain translation' });
    const text = await localAiProcessText({ mode: 'translate', text: 't', style: 'standard', translateTarget: '英语', customSystemPrompt: '场景提示词' });
    expect(text).toBe('plain translation');
    expect(llm.llmCalls()[0]!.systemPrompt).toBe('场景提示词');
    expect(warn).toHaveBeenCalledWith(TRANSLATION_PARSE_WARNING);
  });

  it('passes a rejection of the command through unchanged', async () => {
    const llm = await installFakeLlm();
    llm.fail('call_llm_api', 'LLM API 错误 (401): {"error":"bad key"}');
    await expect(localAiProcess({ mode: 'optimize', text: 't' })).rejects.toBe('LLM API 错误 (401): {"error":"bad key"}');
  });

  it('an empty answer is a failed request, not an empty result', async () => {
    await installFakeLlm({ reply: () => '' });
    await expect(localAiProcessText({ mode: 'optimize', text: 't' })).rejects.toThrow(new Error(EMPTY_ANSWER_ERROR));
  });
});

describe('prompt debug log', () => {
  const entries = (text: string | null) => JSON.parse(text ?? 'null') as PromptDebugEntry[];

  it('is written only when the switch holds exactly "1"', async () => {
    for (const value of [null, '0', 'true', ' 1']) {
      const llm = await installFakeLlm();
      if (value !== null) localStorage.setItem(PROMPT_DEBUG_KEY, value);
      await localAiProcess({ mode: 'optimize', text: 't' });
      expect(llm.callsOf('read_prompt_debug_log')).toEqual([]);
      expect(llm.debugLogText()).toBeNull();
    }
  });

  it('records the request before it is sent, masked, in the file layout', async () => {
    let logAtSend: string | null = null;
    const llm = await installFakeLlm({
      providerId: 'mimo',
      reply: () => {
        logAtSend = llm.debugLogText();
        throw 'LLM 请求超时（60秒）';
      },
    });
    localStorage.setItem(PROMPT_DEBUG_KEY, '1');
    const request = {
      mode: 'translate' as const,
      text: '你好𝄞',
      industries: [{ industry: '金融', domains: [] }],
      translateTarget: '日语',
      userNotes: [
        { id: 'a', content: '一', enabled: true, createdAt: 1 },
        { id: 'b', content: '二', enabled: false, createdAt: 2 },
      ],
    };
    await expect(localAiProcess(request)).rejects.toBe('LLM 请求超时（60秒）');
    expect(logAtSend).not.toBeNull();
    const text = llm.debugLogText()!;
    expect(text).not.toContain(FAKE_API_KEY);
    const [entry] = entries(text);
    const prompt = buildSystemPrompt({ style: 'standard', industries: request.industries, translateTo: '日语', userNotes: request.userNotes });
    expect(Object.keys(entry!)).toEqual([
      'version', 'timestamp', 'requestId', 'mode', 'style', 'hasStylePrompt', 'hasIndustries', 'industriesCount',
      'hasUserNotes', 'userNotesCount', 'hasTranslatePrompt', 'translateTarget', 'providerId', 'modelId', 'baseUrl',
      'requestUrl', 'temperature', 'requestHeaders', 'inputTextLength', 'systemPromptLength', 'systemPromptHash',
    ]);
    expect(entry).toMatchObject({
      version: 2,
      mode: 'translate',
      style: 'standard',
      hasStylePrompt: true,
      hasIndustries: true,
      industriesCount: 1,
      hasUserNotes: true,
      userNotesCount: 1,
      hasTranslatePrompt: true,
      translateTarget: '日语',
      providerId: 'mimo',
      modelId: 'model-x',
      baseUrl: 'https://llm.example/v1/',
      requestUrl: 'https://llm.example/v1/chat/completions',
      temperature: 0.3,
      requestHeaders: { 'Content-Type': 'application/json', 'api-key': '***' },
      inputTextLength: 4,
      systemPromptLength: prompt.length,
      systemPromptHash: fnv1a32Hash(prompt),
    });
    expect(entry!.timestamp).toMatch(/^\d{4}\/\d{1,2}\/\d{1,2} \d{2}:\d{2}:\d{2}$/);
    expect(entry!.requestId).toMatch(/^\d{13}-[0-9a-f]+$/);
    // Two-space layout, one member per line, non-ASCII as it is.
    expect(text.startsWith('[\n  {\n    "version": 2,\n    "timestamp": "')).toBe(true);
    expect(text).toContain('\n    "translateTarget": "日语",\n');
    expect(text).toBe(JSON.stringify([entry], null, 2));
  });

  it('leaves the target out when the request has none', async () => {
    const llm = await installFakeLlm();
    localStorage.setItem(PROMPT_DEBUG_KEY, '1');
    await localAiProcess({ mode: 'optimize', text: 't' });
    const [entry] = entries(llm.debugLogText());
    expect(entry).not.toHaveProperty('translateTarget');
    expect(entry).toMatchObject({ hasTranslatePrompt: false, hasUserNotes: false, userNotesCount: 0, hasIndustries: false, industriesCount: 0 });
  });

  it('keeps the newest 200 entries, newest first, old entries as they were', async () => {
    const old = Array.from({ length: 200 }, (_, i) => ({ n: 200 - i, anything: i === 0 ? [1, { x: null }] : 'kept' }));
    const llm = await installFakeLlm({ debugLog: JSON.stringify(old) });
    localStorage.setItem(PROMPT_DEBUG_KEY, '1');
    await localAiProcess({ mode: 'optimize', text: 't' });
    const list = entries(llm.debugLogText()) as unknown as Record<string, unknown>[];
    expect(list).toHaveLength(200);
    expect(list[0]).toMatchObject({ version: 2, mode: 'optimize' });
    expect(list.slice(1)).toEqual(old.slice(0, 199));
  });

  it('chains appends so that overlapping requests lose no entry', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const llm = await installFakeLlm();
    llm.slowDebugLog(20);
    localStorage.setItem(PROMPT_DEBUG_KEY, '1');
    await Promise.all([
      localAiProcess({ mode: 'optimize', text: 'first' }),
      localAiProcess({ mode: 'translate', text: 'second', translateTarget: '英语' }),
      localAiProcess({ mode: 'optimize', text: 'third!' }),
    ]);
    const list = entries(llm.debugLogText());
    expect(list.map((e) => e.inputTextLength)).toEqual([6, 6, 5]);
    expect(list.map((e) => e.mode)).toEqual(['optimize', 'translate', 'optimize']);
    expect(llm.callsOf('write_prompt_debug_log')).toHaveLength(3);
  });

  it('replaces a file that is not a JSON array by the new entry alone', async () => {
    for (const content of ['{"a":1}', 'not json', '']) {
      const llm = await installFakeLlm({ debugLog: content });
      localStorage.setItem(PROMPT_DEBUG_KEY, '1');
      await localAiProcess({ mode: 'optimize', text: 't' });
      expect(entries(llm.debugLogText())).toHaveLength(1);
    }
  });

  it('a log that cannot be read or written never stops the request', async () => {
    const llm = await installFakeLlm({ debugLog: '[{"kept":true}]' });
    localStorage.setItem(PROMPT_DEBUG_KEY, '1');
    llm.fail('read_prompt_debug_log', '读取提示词日志失败: Permission denied');
    expect(await localAiProcessText({ mode: 'optimize', text: 't' })).toBe('答:t');
    // An unreadable log is left alone rather than replaced by one entry.
    expect(llm.callsOf('write_prompt_debug_log')).toEqual([]);
    expect(await readPromptDebugLog()).toEqual([]);

    llm.answer('read_prompt_debug_log', '[]');
    llm.fail('write_prompt_debug_log', '写入提示词日志失败: No space left on device');
    expect(await localAiProcessText({ mode: 'optimize', text: 'u' })).toBe('答:u');
  });

  it('outside the desktop shell reads as empty and writes nothing', async () => {
    expect(await readPromptDebugLog()).toEqual([]);
    await expect(writePromptDebugLog([{ a: 1 }])).resolves.toBeUndefined();
    const bridge = installFakeBridge({ read_prompt_debug_log: '[1,2]' });
    expect(await readPromptDebugLog()).toEqual([1, 2]);
    await writePromptDebugLog(Array.from({ length: 205 }, (_, i) => i));
    expect(JSON.parse(String(bridge.callsOf('write_prompt_debug_log')[0]!.content))).toHaveLength(200);
  });
});

import { describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { autoCleanDays, autoCleanHistory, AUTO_CLEAN_DAYS_KEY, readTempKeywords, storeTempKeywords, TEMP_KEYWORDS_KEY } from './startupSteps';
import { buildCloudAiContext } from './cloudAiContext';
import { useAiRetry, type AiRetryDeps } from './useAiRetry';
import { installFakeBridge } from '../../test/fakeBridge';

describe('history auto-clean', () => {
  it.each<[string | null, number | null]>([
    [null, 30],
    ['7', 7],
    ['90', 90],
    ['30天', 30],
    ['off', null],
    ['关闭', null],
    ['0', null],
    ['', null],
    ['abc', null],
  ])('stored %j cleans entries older than %j days', async (stored, days) => {
    if (stored !== null) window.localStorage.setItem(AUTO_CLEAN_DAYS_KEY, stored);
    expect(autoCleanDays(stored)).toBe(days);
    const bridge = installFakeBridge({ delete_transcriptions_before_days: 3 });
    await autoCleanHistory();
    expect(bridge.callsOf('delete_transcriptions_before_days')).toEqual(days === null ? [] : [{ days }]);
  });

  it('a failure is only logged', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const bridge = installFakeBridge();
    bridge.fail('delete_transcriptions_before_days', 'database is locked');
    await expect(autoCleanHistory()).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith('[自动清理] 失败:', 'database is locked');
  });
});

describe('hotwords text', () => {
  it('is kept across starts, and emptying it removes the key', () => {
    expect(readTempKeywords()).toBe('');
    storeTempKeywords('Kubernetes, 索瓦');
    expect(window.localStorage.getItem(TEMP_KEYWORDS_KEY)).toBe('Kubernetes, 索瓦');
    expect(readTempKeywords()).toBe('Kubernetes, 索瓦');
    storeTempKeywords('');
    expect(window.localStorage.getItem(TEMP_KEYWORDS_KEY)).toBeNull();
    expect(readTempKeywords()).toBe('');
  });
});

describe('cloud AI context', () => {
  const base = { noteContents: ['用中文', '保留英文缩写'], customTermsNote: '专业词汇（保留原样）：K8s', industries: '程序开发（前端开发）' };
  it.each([
    ['cloud, minutes preset', { aiProcessMode: 'cloud', stylePreset: 'minutes', ...base }, { style: 'work', industries: '程序开发（前端开发）', userNotes: '用中文\n保留英文缩写\n专业词汇（保留原样）：K8s' }],
    ['cloud, qna preset, no industries, no notes', { aiProcessMode: 'cloud', stylePreset: 'qna', noteContents: [], customTermsNote: '', industries: '' }, { style: 'qa', industries: undefined, userNotes: undefined }],
    ['cloud, standard', { aiProcessMode: 'cloud', stylePreset: 'standard', ...base, customTermsNote: '' }, { style: 'standard', industries: '程序开发（前端开发）', userNotes: '用中文\n保留英文缩写' }],
    ['local: the notes only', { aiProcessMode: 'local', stylePreset: 'minutes', ...base }, { userNotes: '用中文\n保留英文缩写\n专业词汇（保留原样）：K8s' }],
  ])('%s', (_name, inputs, expected) => {
    expect(buildCloudAiContext(inputs)).toEqual(expected);
  });
});

describe('AI retry', () => {
  function setup(over: Partial<AiRetryDeps> = {}) {
    const deps: AiRetryDeps = {
      aiFailure: { rawText: '原始文本' },
      context: { style: 'work', industries: '金融', userNotes: '备注' },
      enableTranslate: true,
      translateTarget: '英语',
      lastResult: { text: '原始文本', duration_ms: 4200, latency_ms: 310 } as AiRetryDeps['lastResult'],
      handleTranscribeComplete: vi.fn(async () => {}),
      showNotice: vi.fn(),
      aiOptimizeText: vi.fn(async () => ({
        success: true as const,
        data: { ai_success: true, optimized_text: '优化后', translated_text: 'Optimised', ai_latency_ms: 55 },
      })),
      ...over,
    };
    const hook = renderHook(() => useAiRetry(deps));
    return { deps, hook };
  }

  it('sends the raw text with the context and handles a success as a new result', async () => {
    const { deps, hook } = setup();
    await act(() => hook.result.current.onRetryAi());
    expect(deps.aiOptimizeText).toHaveBeenCalledWith({
      text: '原始文本',
      style: 'work',
      industries: '金融',
      userNotes: '备注',
      enableTranslate: true,
      translateTarget: '英语',
    });
    expect(deps.handleTranscribeComplete).toHaveBeenCalledWith({
      text: '原始文本',
      optimized_text: '优化后',
      translated_text: 'Optimised',
      ai_latency_ms: 55,
      ai_success: true,
      duration_ms: 4200,
      latency_ms: 310,
    });
    expect(deps.showNotice).toHaveBeenCalledWith('success', 'AI 重试成功');
    expect(hook.result.current.aiRetrying).toBe(false);
  });

  it.each<[string, Partial<AiRetryDeps>, string]>([
    ['the AI step failed again', { aiOptimizeText: async () => ({ success: true, data: { ai_success: false, ai_error_message: 'AI 服务暂时不可用' } }) }, 'AI 服务暂时不可用'],
    ['the request failed', { aiOptimizeText: async () => ({ success: false, error: { code: 'HTTP_500', message: '服务器错误' } }) }, '服务器错误'],
    ['a failure without a message', { aiOptimizeText: async () => ({ success: true, data: { ai_success: false } }) }, 'AI 重试失败'],
    ['the call threw', { aiOptimizeText: async () => Promise.reject(new Error('断网')) }, 'AI 重试异常: 断网'],
  ])('%s: an error notice and no new result', async (_name, over, message) => {
    const { deps, hook } = setup(over);
    await act(() => hook.result.current.onRetryAi());
    expect(deps.showNotice).toHaveBeenCalledWith('error', message);
    expect(deps.handleTranscribeComplete).not.toHaveBeenCalled();
    expect(hook.result.current.aiRetrying).toBe(false);
  });

  it('does nothing without a failed step, and a retry during a retry does nothing', async () => {
    const none = setup({ aiFailure: null });
    await act(() => none.hook.result.current.onRetryAi());
    expect(none.deps.aiOptimizeText).not.toHaveBeenCalled();

    let answer!: (v: unknown) => void;
    const pending = new Promise((r) => (answer = r));
    const { deps, hook } = setup({ aiOptimizeText: vi.fn(() => pending) as unknown as AiRetryDeps['aiOptimizeText'] });
    let first!: Promise<void>;
    act(() => {
      first = hook.result.current.onRetryAi();
    });
    expect(hook.result.current.aiRetrying).toBe(true);
    await act(() => hook.result.current.onRetryAi());
    expect(deps.aiOptimizeText).toHaveBeenCalledTimes(1);
    await act(async () => {
      answer({ success: true, data: { ai_success: true, optimized_text: 'x' } });
      await first;
    });
    expect(hook.result.current.aiRetrying).toBe(false);
  });
});

import { describe, expect, it, vi } from 'vitest';
import { act, render } from '@testing-library/react';
import { checkStartupModel, SELECTED_MODEL_KEY, useModelInit, type ModelInit } from './useModelInit';
import { AppEvents, eventBus } from '../eventBus';
import type { ServerModel } from '../../pipeline/serverClient';
import type { ServerConfig } from '../../pipeline/serverConfig';

const OLD_CONFIG: ServerConfig = { regionId: 'cn-anhui', apiKey: '', autoSelectRegion: false, baseUrl: 'http://10.0.0.5:8000' };
const model = (id: string, status = 'ready', name = `${id} model`): ServerModel => ({ id, name, status });

function Probe({ out }: { out: { current?: ModelInit } }) {
  out.current = useModelInit({ showNotice: () => {} });
  return null;
}

describe('useModelInit', () => {
  it('with no stored id the state is "" and stays so', async () => {
    const out: { current?: ModelInit } = {};
    render(<Probe out={out} />);
    await act(async () => {});
    expect(out.current!.selectedModelId).toBe('');
  });

  it('takes the stored id after mount and follows "asr-model-switched"', async () => {
    window.localStorage.setItem(SELECTED_MODEL_KEY, 'sensevoice');
    const out: { current?: ModelInit } = {};
    const { unmount } = render(<Probe out={out} />);
    await act(async () => {});
    expect(out.current!.selectedModelId).toBe('sensevoice');
    window.localStorage.setItem(SELECTED_MODEL_KEY, 'whisper');
    act(() => eventBus.emit(AppEvents.ASR_MODEL_SWITCHED));
    expect(out.current!.selectedModelId).toBe('whisper');
    unmount();
    window.localStorage.setItem(SELECTED_MODEL_KEY, 'other');
    expect(() => eventBus.emit(AppEvents.ASR_MODEL_SWITCHED)).not.toThrow();
  });
});

describe('the start-up model check', () => {
  type Row = [name: string, stored: string | null, answer: { success: boolean; models?: ServerModel[] }, result: string, notice: unknown[] | null];
  it.each<Row>([
    ['the stored model is ready', 'sensevoice', { success: true, models: [model('paraformer'), model('sensevoice')] }, 'sensevoice', null],
    [
      'a stored model that is not ready gives way to paraformer, with a notice',
      'sensevoice',
      { success: true, models: [model('whisper'), model('paraformer', 'ready', 'Paraformer 中文'), model('sensevoice', 'loading')] },
      'paraformer',
      ['warning', '模型 "sensevoice" 未加载，已自动切换到 "Paraformer 中文"', 4000],
    ],
    ['no stored id: the first ready model, quietly', null, { success: true, models: [model('a', 'loading'), model('whisper')] }, 'whisper', null],
    ['no ready model', 'sensevoice', { success: true, models: [model('a', 'loading')] }, 'sensevoice', ['error', '服务器当前没有模型可用，请联系管理员', 5000]],
    ['the server cannot be reached', 'sensevoice', { success: false }, 'sensevoice', null],
    ['the server lists no models', null, { success: true }, '', null],
  ])('%s', async (_name, stored, answer, result, notice) => {
    if (stored !== null) window.localStorage.setItem(SELECTED_MODEL_KEY, stored);
    const showNotice = vi.fn();
    const switched = vi.fn();
    const off = eventBus.on(AppEvents.ASR_MODEL_SWITCHED, switched);
    const id = await checkStartupModel({ config: OLD_CONFIG, showNotice, testConnection: async () => answer });
    off();
    expect(id).toBe(result);
    expect(showNotice.mock.calls).toEqual(notice ? [notice] : []);
    const changed = result !== (stored ?? '');
    expect(window.localStorage.getItem(SELECTED_MODEL_KEY)).toBe(changed ? result : stored);
    expect(switched).toHaveBeenCalledTimes(changed ? 1 : 0);
  });

  it('asks no server for a configuration without its own address', async () => {
    const testConnection = vi.fn();
    const id = await checkStartupModel({
      config: { regionId: 'cn-anhui', apiKey: '', autoSelectRegion: false },
      showNotice: () => {},
      testConnection,
    });
    expect(testConnection).not.toHaveBeenCalled();
    expect(id).toBe('');
  });

  it('an exception keeps the stored id', async () => {
    window.localStorage.setItem(SELECTED_MODEL_KEY, 'sensevoice');
    const id = await checkStartupModel({
      config: OLD_CONFIG,
      showNotice: () => {},
      testConnection: async () => {
        throw new Error('boom');
      },
    });
    expect(id).toBe('sensevoice');
  });
});

import { describe, expect, it, vi } from 'vitest';
import { act, render, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { SettingsProvider, useSettingsState } from './SettingsProvider';
import { StyleProvider, useStyleState } from './StyleProvider';
import { APP_SETTINGS_KEY, DEFAULT_APP_SETTINGS, STYLE_SETTINGS_KEY } from './appSettings';

const wrapper = ({ children }: { children?: ReactNode }) => (
  <SettingsProvider>
    <StyleProvider>{children}</StyleProvider>
  </SettingsProvider>
);

const stored = (key: string) => JSON.parse(window.localStorage.getItem(key) ?? 'null');
const fontVar = () => document.documentElement.style.getPropertyValue('--font-family');

describe('SettingsProvider', () => {
  it('writes every default right after the first render on an empty storage', () => {
    const { result } = renderHook(() => ({ s: useSettingsState(), st: useStyleState() }), { wrapper });
    expect(result.current.s.settings).toEqual(DEFAULT_APP_SETTINGS);
    expect(stored(APP_SETTINGS_KEY)).toEqual(DEFAULT_APP_SETTINGS);
    expect(Object.keys(stored(APP_SETTINGS_KEY))).toHaveLength(20);
    expect(stored(STYLE_SETTINGS_KEY)).toEqual({ preset: 'standard', workTemplate: 'actions' });
    expect(fontVar()).toBe('"Microsoft YaHei", "微软雅黑", sans-serif');
  });

  it('keeps an unknown stored key through later writes', () => {
    window.localStorage.setItem(APP_SETTINGS_KEY, JSON.stringify({ enableAutoPaste: false, pinnedTabs: ['x'] }));
    const { result } = renderHook(() => useSettingsState(), { wrapper });
    expect(result.current.settings.enableAutoPaste).toBe(false);
    expect(result.current.settings.enableSoundFeedback).toBe(true);

    act(() => result.current.setEnableTranslate(true));
    expect(stored(APP_SETTINGS_KEY)).toMatchObject({ enableTranslate: true, enableAutoPaste: false, pinnedTabs: ['x'] });
  });

  it('survives a stored history that is not a list, and records languages into it', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    window.localStorage.setItem(APP_SETTINGS_KEY, JSON.stringify({ translateHistory: '法语', showBilingual: true }));
    const { result } = renderHook(() => useSettingsState(), { wrapper });
    expect(result.current.settings.translateHistory).toEqual([]);
    expect(result.current.settings.showBilingual).toBe(true);

    act(() => {
      for (const name of ['日语', '韩语', '法语', '德语', '俄语', '西班牙语', '韩语', '英语']) {
        result.current.addTranslateLanguage(name);
      }
    });
    expect(result.current.settings.translateHistory).toEqual(['韩语', '西班牙语', '俄语', '德语', '法语']);
  });

  it('replaces unparsable stored text with the defaults', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    window.localStorage.setItem(APP_SETTINGS_KEY, '{broken');
    const { result } = renderHook(() => useSettingsState(), { wrapper });
    expect(result.current.settings).toEqual(DEFAULT_APP_SETTINGS);
    expect(error).toHaveBeenCalledWith('读取设置失败:', expect.any(SyntaxError));
    expect(stored(APP_SETTINGS_KEY)).toEqual(DEFAULT_APP_SETTINGS);
  });

  it('applies setters called one after another in one event, and aiActive follows either switch', () => {
    const { result } = renderHook(() => useSettingsState(), { wrapper });
    expect(result.current.aiActive).toBe(false);
    act(() => {
      result.current.setEnableAIOptimize(true);
      result.current.setAutoPasteDelay(1000);
      result.current.setAsrLanguage('ja');
    });
    expect(result.current.settings).toMatchObject({ enableAIOptimize: true, autoPasteDelay: 1000, asrLanguage: 'ja' });
    expect(result.current.aiActive).toBe(true);
    act(() => {
      result.current.setEnableAIOptimize(false);
      result.current.setEnableTranslate(true);
    });
    expect(result.current.aiActive).toBe(true);
    act(() => result.current.setEnableTranslate(false));
    expect(result.current.aiActive).toBe(false);
  });

  it('shows the yahei stack for an unknown stored preset and keeps the stored id', () => {
    window.localStorage.setItem(APP_SETTINGS_KEY, JSON.stringify({ fontPreset: 'comic' }));
    const { result } = renderHook(() => useSettingsState(), { wrapper });
    expect(fontVar()).toBe('"Microsoft YaHei", "微软雅黑", sans-serif');
    expect(stored(APP_SETTINGS_KEY).fontPreset).toBe('comic');

    act(() => result.current.setFontPreset('kaiti'));
    expect(fontVar()).toBe('KaiTi, "楷体", serif');
    expect(stored(APP_SETTINGS_KEY).fontPreset).toBe('kaiti');
  });

  it('reports a failed write and keeps working on the state in memory', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { result } = renderHook(() => useSettingsState(), { wrapper });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    act(() => result.current.setShowBilingual(true));
    expect(result.current.settings.showBilingual).toBe(true);
    expect(error).toHaveBeenCalledWith('保存设置失败:', expect.any(Error));
  });
});

describe('StyleProvider', () => {
  it('loads, changes and stores the style record', () => {
    window.localStorage.setItem(STYLE_SETTINGS_KEY, JSON.stringify({ preset: 'qna' }));
    const { result } = renderHook(() => useStyleState(), { wrapper });
    expect(result.current.style).toEqual({ preset: 'qna', workTemplate: 'actions' });
    act(() => {
      result.current.setPreset('minutes');
      result.current.setWorkTemplate('structured');
    });
    expect(stored(STYLE_SETTINGS_KEY)).toEqual({ preset: 'minutes', workTemplate: 'structured' });
  });

  it('reports unparsable stored style text and uses the defaults', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    window.localStorage.setItem(STYLE_SETTINGS_KEY, 'nope');
    const { result } = renderHook(() => useStyleState(), { wrapper });
    expect(result.current.style).toEqual({ preset: 'standard', workTemplate: 'actions' });
    expect(error).toHaveBeenCalledWith('读取风格设置失败:', expect.any(SyntaxError));
  });
});

describe('hooks outside their providers', () => {
  it.each([
    [() => useSettingsState(), 'useSettingsState 必须在 SettingsProvider 内使用'],
    [() => useStyleState(), 'useStyleState 必须在 StyleProvider 内使用'],
  ])('throw their fixed text', (hook, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    function Probe() {
      hook();
      return null;
    }
    expect(() => render(<Probe />)).toThrow(text);
  });
});

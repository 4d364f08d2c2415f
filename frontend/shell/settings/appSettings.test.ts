import { describe, expect, it, vi } from 'vitest';
import {
  DEFAULT_APP_SETTINGS,
  FONT_PRESETS,
  fontFamilyOf,
  mergeAppSettings,
  mergeStyleSettings,
  withTranslateLanguage,
} from './appSettings';

describe('settings merge', () => {
  it('has the twenty keys in their order with their defaults', () => {
    expect(Object.keys(DEFAULT_APP_SETTINGS)).toEqual([
      'fontPreset',
      'enableAIOptimize',
      'enableTranslate',
      'translateTarget',
      'translateHistory',
      'aiProcessMode',
      'showBilingual',
      'asrLanguage',
      'enablePunctuation',
      'enableNumberNormalize',
      'enablePercentNormalize',
      'enableAutoPaste',
      'autoPasteDelay',
      'enableMicPreload',
      'enableStreamMode',
      'enableMuteSystemAudio',
      'showTokenInHistory',
      'saveAudioSegments',
      'enableSoundFeedback',
      'soundFeedbackStyle',
    ]);
  });

  it('takes stored keys, fills missing ones and keeps keys it does not know', () => {
    const merged = mergeAppSettings({ enableAutoPaste: false, futureOption: { a: 1 }, legacyFlag: true });
    expect(merged).toEqual({ ...DEFAULT_APP_SETTINGS, enableAutoPaste: false, futureOption: { a: 1 }, legacyFlag: true });
  });

  it('keeps a stored value of the right type even when no screen offers it', () => {
    const merged = mergeAppSettings({ fontPreset: 'comic', aiProcessMode: 'elsewhere', autoPasteDelay: 99999 });
    expect(merged.fontPreset).toBe('comic');
    expect(merged.aiProcessMode).toBe('elsewhere');
    expect(merged.autoPasteDelay).toBe(99999);
  });

  it.each<[string, unknown]>([
    ['translateHistory', '法语'],
    ['translateHistory', { 0: '法语' }],
    ['translateHistory', ['法语', 3]],
    ['enableAutoPaste', 'false'],
    ['autoPasteDelay', '500'],
    ['autoPasteDelay', null],
    ['fontPreset', 7],
  ])('a stored %s of the wrong type (%j) falls back to that default alone', (key, value) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const merged = mergeAppSettings({ [key]: value, enableSoundFeedback: false });
    expect(merged[key as keyof typeof merged]).toEqual(DEFAULT_APP_SETTINGS[key as keyof typeof DEFAULT_APP_SETTINGS]);
    expect(merged.enableSoundFeedback).toBe(false);
    expect(warn).toHaveBeenCalled();
  });

  it.each([[null], [[1, 2]], ['text'], [42]])('a stored record that is no object (%j) gives the defaults', (stored) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(mergeAppSettings(stored)).toEqual(DEFAULT_APP_SETTINGS);
  });

  it('merges style settings the same way', () => {
    expect(mergeStyleSettings({ preset: 'minutes', extra: 1 })).toEqual({ preset: 'minutes', workTemplate: 'actions', extra: 1 });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(mergeStyleSettings({ preset: 5, workTemplate: 'structured' })).toEqual({
      preset: 'standard',
      workTemplate: 'structured',
    });
  });
});

describe('translateHistory', () => {
  it.each<[string[], string, string[] | null]>([
    [[], '法语', ['法语']],
    [['日语', '韩语', '法语', '德语', '俄语'], '西班牙语', ['西班牙语', '日语', '韩语', '法语', '德语']],
    [['日语', '韩语', '法语', '德语', '俄语'], '德语', ['德语', '日语', '韩语', '法语', '俄语']],
    [['日语', '韩语'], '日语', ['日语', '韩语']],
    [['日语'], '英语', null],
    [['日语'], '汉语', null],
  ])('history %j after %s is %j', (history, name, expected) => {
    expect(withTranslateLanguage(history, name)).toEqual(expected);
  });
});

describe('font presets', () => {
  it('lists the five presets in order and falls back to yahei', () => {
    expect(FONT_PRESETS.map((p) => p.id)).toEqual(['yahei', 'songti', 'kaiti', 'segoe', 'consolas']);
    expect(fontFamilyOf('kaiti')).toBe('KaiTi, "楷体", serif');
    expect(fontFamilyOf('comic')).toBe('"Microsoft YaHei", "微软雅黑", sans-serif');
  });
});

import { describe, expect, it, vi } from 'vitest';
import { changeUiLocale, getSavedUiLocale, getUiLocale, i18n, UI_LOCALE_KEY, UI_LOCALES } from './index';

describe('interface language', () => {
  it.each<[string | null, string]>([
    [null, 'zh-CN'],
    ['en-US', 'en-US'],
    ['zh-CN', 'zh-CN'],
    ['en', 'zh-CN'],
    ['ja-JP', 'zh-CN'],
    ['EN-us', 'zh-CN'],
  ])('stored %j gives %s', (stored, expected) => {
    if (stored !== null) window.localStorage.setItem(UI_LOCALE_KEY, stored);
    expect(getSavedUiLocale()).toBe(expected);
  });

  it('offers the two languages with their own names and flags', () => {
    expect(UI_LOCALES).toEqual([
      { code: 'zh-CN', name: '简体中文', flag: 'cn' },
      { code: 'en-US', name: 'English', flag: 'us' },
    ]);
  });

  it('changes every text at once and remembers the choice', () => {
    expect(i18n.t('themeSettings.theme')).toBe('界面主题');
    changeUiLocale('en-US');
    expect(getUiLocale()).toBe('en-US');
    expect(i18n.t('themeSettings.theme')).toBe('Interface Theme');
    expect(window.localStorage.getItem(UI_LOCALE_KEY)).toBe('en-US');
  });

  it('sets the stored language up before the first render', async () => {
    window.localStorage.setItem(UI_LOCALE_KEY, 'en-US');
    vi.resetModules();
    const fresh = await import('./index');
    expect(fresh.getUiLocale()).toBe('en-US');
    expect(fresh.i18n.t('nav.home')).toBe('Home');
  });

  it('looks up three-segment keys, falls back to Chinese, and answers an unknown key with itself', () => {
    changeUiLocale('en-US');
    expect(i18n.t('home.preset.qna')).toBe('Q&A');
    expect(i18n.t('fileTranscribe.stage.transcribing')).toBe('Transcribing...');
    expect(i18n.t('asrLanguages.fr')).toBe('French');
    expect(i18n.t('asrLanguages.xx')).toBe('asrLanguages.xx');

    i18n.addResource('zh-CN', 'translation', 'nav.onlyChinese', '仅中文');
    expect(i18n.t('nav.onlyChinese')).toBe('仅中文');
  });

  it('fills placeholders without escaping and without plural forms', () => {
    changeUiLocale('en-US');
    expect(i18n.t('dataSettings.days', { count: 1 })).toBe('1 days');
    expect(i18n.t('dataSettings.days', { count: 5 })).toBe('5 days');
    expect(i18n.t('home.pressToRecord', { hotkey: '<Ctrl>+R' })).toBe('Press <Ctrl>+R to record');
  });
});

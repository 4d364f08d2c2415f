import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, within } from '@testing-library/react';
import { renderWithProviders } from '../../test/render';
import { AppEvents, eventBus } from '../../shell/eventBus';
import { changeUiLocale } from '../../shell/i18n';
import { APP_SETTINGS_KEY } from '../../shell/settings/appSettings';
import { flagUrl } from '../../shell/flags';
import { ProfileSettings } from './ProfileSettings';

// The picker renders the whole language list; a loaded machine needs room.
vi.setConfig({ testTimeout: 20_000 });

let switched = 0;
let off: () => void = () => {};
beforeEach(() => {
  switched = 0;
  off = eventBus.on(AppEvents.ASR_MODEL_SWITCHED, () => void (switched += 1));
});
afterEach(() => off());

const storedLanguage = () => JSON.parse(window.localStorage.getItem(APP_SETTINGS_KEY) ?? '{}').asrLanguage;
const panel = () => screen.getByTestId('asr-current');
const name = () => screen.getByTestId('asr-current-name').textContent;
const line = () => screen.getByTestId('asr-current-line').textContent;
const chip = (code: string) => screen.getByTestId('asr-quick').querySelector(`[data-language="${code}"]`) as HTMLElement;
const pressedChips = () => [...screen.getByTestId('asr-quick').querySelectorAll('[aria-pressed="true"]')].map((c) => c.getAttribute('data-language'));
const flag = () => panel().querySelector('img')?.getAttribute('src') ?? (panel().textContent?.startsWith('🌐') ? '🌐' : null);

function show(asrLanguage?: string, locale?: string) {
  if (locale) changeUiLocale(locale);
  return renderWithProviders(<ProfileSettings />, { storage: asrLanguage === undefined ? {} : { [APP_SETTINGS_KEY]: { asrLanguage } } });
}

describe('the current recognition language', () => {
  it.each<[string | undefined, string, string, string, string | null, string[]]>([
    // stored, interface, name, line under it, flag, selected chips
    [undefined, 'zh-CN', '自动检测', '根据音频内容自动识别语言', '🌐', ['auto']],
    [undefined, 'en-US', 'Auto Detect', 'Automatically detect language from audio content', '🌐', ['auto']],
    ['yue', 'zh-CN', '粤语', '语言码: yue', flagUrl('hk'), ['yue']],
    ['fr', 'zh-CN', '法语', '语言码: fr', flagUrl('fr'), []],
    ['fr', 'en-US', 'French', 'Language code: fr', flagUrl('fr'), []],
    // In the list without an interface text of its own: the list's name in the interface language.
    ['hy', 'zh-CN', '亚美尼亚语', '语言码: hy', flagUrl('am'), []],
    ['hy', 'en-US', 'Armenian', 'Language code: hy', flagUrl('am'), []],
    // Not in the list: shown as the code it is (and sent as it is), never as automatic detection.
    ['pt-BR', 'zh-CN', 'pt-BR', '语言码: pt-BR', '🌐', []],
    ['pt-BR', 'en-US', 'pt-BR', 'Language code: pt-BR', '🌐', []],
  ])('stored %j under %s: %j, %j', (stored, locale, expectedName, expectedLine, expectedFlag, chips) => {
    show(stored, locale);
    expect(name()).toBe(expectedName);
    expect(line()).toBe(expectedLine);
    expect(expectedFlag).not.toBeNull();
    expect(flag()).toBe(expectedFlag);
    expect(pressedChips()).toEqual(chips);
  });

  it('follows a change of the interface language', () => {
    show('hy');
    expect(name()).toBe('亚美尼亚语');
    act(() => changeUiLocale('en-US'));
    expect(name()).toBe('Armenian');
    expect(chip('yue').textContent).toBe('Cantonese');
  });
});

describe('choosing a language', () => {
  it('every chip click stores its code and emits "asr-model-switched", the selected one too', () => {
    show('pt-BR');
    const clicked = ['auto', 'auto', 'zh', 'en', 'ja', 'ko', 'yue', 'yue'];
    const stored: string[] = [];
    for (const code of clicked) {
      fireEvent.click(chip(code));
      stored.push(storedLanguage());
      expect(pressedChips()).toEqual([code]);
    }
    expect(stored).toEqual(clicked);
    expect(switched).toBe(clicked.length);
    expect(name()).toBe('粤语');
  });

  it('the chips read their names from the interface texts, in order', () => {
    show();
    const chips = [...screen.getByTestId('asr-quick').querySelectorAll('button')];
    expect(chips.map((c) => c.textContent)).toEqual(['🌐自动检测', '中文', '英语', '日语', '韩语', '粤语']);
    expect(chips.map((c) => c.querySelector('img')?.getAttribute('src') ?? null)).toEqual([
      null,
      flagUrl('cn'),
      flagUrl('us'),
      flagUrl('jp'),
      flagUrl('kr'),
      flagUrl('hk'),
    ]);
  });

  it('the picker: cancel changes nothing, confirming stores the choice and emits, also unchanged', () => {
    show('zh');
    const openPicker = () => fireEvent.click(within(panel()).getByText('更换语言'));
    const picker = () => screen.queryByTestId('asr-picker-body');

    openPicker();
    fireEvent.click(screen.getByTestId('asr-picker-body').querySelector('[data-language="de"]')!);
    fireEvent.click(screen.getByText('取消'));
    expect(picker()).toBeNull();
    expect([storedLanguage(), switched]).toEqual(['zh', 0]);

    openPicker();
    fireEvent.click(screen.getByText('确认选择'));
    expect(picker()).toBeNull();
    expect([storedLanguage(), switched]).toEqual(['zh', 1]);

    openPicker();
    fireEvent.click(screen.getByTestId('asr-picker-body').querySelector('[data-language="de"]')!);
    fireEvent.click(screen.getByText('确认选择'));
    expect([storedLanguage(), switched, name(), line()]).toEqual(['de', 2, '德语', '语言码: de']);
    expect(pressedChips()).toEqual([]);
  });
});

it('the usage tiles show "--" whatever the history holds', () => {
  show();
  const tiles = screen.getByTestId('usage-tiles');
  expect(tiles.textContent).toBe('--累计时长--识别字数--转录次数');
  expect(screen.getByText('🔜 登录账户后可查看使用统计（功能开发中）')).toBeTruthy();
});

import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { changeUiLocale } from '../../shell/i18n';
import { pickerQueries } from '../../test/pickerQueries';
import { AsrLanguagePicker } from './AsrLanguagePicker';

function open(value: string) {
  const onChange = vi.fn();
  const onClose = vi.fn();
  render(<AsrLanguagePicker value={value} onChange={onChange} onClose={onClose} />);
  return { onChange, onClose };
}

const { body, shown: shownCodes, headings, cell, ticked, footer, search, chip, chipLabels } = pickerQueries('asr-picker');

describe('recognition language picker', () => {
  it('opened on auto: the globe and tick on its row, the footer name without flag or globe, every region grouped', () => {
    open('auto');
    expect(screen.getByText('选择语音识别语言')).toBeTruthy();
    expect(screen.getByText('支持 100 种语言及部分方言的自动检测')).toBeTruthy();
    expect(cell('auto').textContent).toBe('🌐自动检测✓');
    expect(cell('auto').querySelector('img')).toBeNull();
    expect(footer().textContent).toBe('已选择：自动检测');
    expect(footer().querySelector('img')).toBeNull();
    expect(headings()).toEqual(['推荐 (10)', '亚洲 (39)', '欧洲 (41)', '美洲 (2)', '非洲 (8)', '大洋洲 (1)']);
    expect([...body().querySelectorAll('[data-group="americas"] [data-language]')].map((c) => c.getAttribute('data-language'))).toEqual([
      'haw',
      'ht',
    ]);
    expect(chipLabels()).toEqual([
      '全部', '推荐', '亚洲', '欧洲', '美洲', '非洲', '大洋洲',
    ]);
  });

  it('speaks English under an English interface, shows English names and still finds Chinese search text', () => {
    changeUiLocale('en-US');
    open('yue');
    expect(screen.getByText('Select Recognition Language')).toBeTruthy();
    expect(screen.getByText('Supports 100 languages and dialect auto-detection')).toBeTruthy();
    expect(footer().textContent).toBe('Selected: Cantonese');
    expect(headings()[0]).toBe('Recommended (10)');
    expect(screen.getByText('Cancel')).toBeTruthy();
    search('粤语');
    expect(shownCodes()).toEqual(['yue']);
    expect(cell('yue').textContent).toBe('Cantonese✓');
    expect(cell('yue').querySelector('img')!.getAttribute('alt')).toBe('Cantonese');
    search('Afrika');
    expect(cell('af').textContent).toBe('Afrikaans');
  });

  it('follows a change of the interface language while open', () => {
    open('en');
    expect(footer().textContent).toBe('已选择：英语');
    act(() => changeUiLocale('en-US'));
    expect(footer().textContent).toBe('Selected: English');
    expect(chip('all').textContent).toBe('All');
  });

  it.each<[string, string | null, string[]]>([
    ['en', null, ['en', 'fr', 'bn', 'hy', 'sl', 'tk']],
    ['AUTO', null, ['auto']],
    ['detect', null, ['auto']],
    ['mao', null, ['mi']],
    ['cant', null, ['yue']],
    ['粤', null, ['yue']],
    ['', 'americas', ['haw', 'ht']],
  ])('search %j in region %s shows one grid of %j without headings', (text, region, codes) => {
    open('auto');
    if (region) fireEvent.click(chip(region));
    search(text);
    expect(shownCodes()).toEqual(codes);
    expect(headings()).toEqual([]);
  });

  it('europe without a search shows its 41 rows flat, from af to yi', () => {
    open('auto');
    fireEvent.click(chip('europe'));
    const codes = shownCodes();
    expect([codes.length, codes[0], codes.at(-1), headings().length]).toEqual([41, 'af', 'yi', 0]);
  });

  it('a search that finds nothing shows the one-line notice', () => {
    open('auto');
    search('qqq');
    expect(screen.getByTestId('asr-picker-empty').textContent).toBe('没有找到匹配的语言');
  });

  it('opened on a code no row has: nothing ticked, the bare code in the footer, and confirming hands it back', () => {
    const { onChange, onClose } = open('xx');
    expect(ticked()).toHaveLength(0);
    expect(footer().textContent).toBe('已选择：xx');
    fireEvent.click(screen.getByText('确认选择'));
    expect(onChange.mock.calls).toEqual([['xx']]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('confirms the code of the row clicked, with its flag in the footer', () => {
    const { onChange, onClose } = open('auto');
    fireEvent.click(cell('cy'));
    expect(footer().textContent).toBe('已选择：威尔士语');
    expect(footer().querySelector('img')!.getAttribute('src')).toMatch(/gb-wls\.svg/);
    fireEvent.click(screen.getByText('确认选择'));
    expect(onChange.mock.calls).toEqual([['cy']]);
    expect(onChange.mock.invocationCallOrder[0]!).toBeLessThan(onClose.mock.invocationCallOrder[0]!);
  });

  it.each([
    ['the cancel button', () => fireEvent.click(screen.getByText('取消'))],
    ['the backdrop', () => fireEvent.click(screen.getByTestId('asr-picker-backdrop'))],
  ])('after choosing a row, %s closes without a change', (_, close) => {
    const { onChange, onClose } = open('auto');
    fireEvent.click(cell('ja'));
    close();
    expect(onChange).not.toHaveBeenCalled();
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

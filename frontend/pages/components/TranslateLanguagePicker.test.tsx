import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { pickerQueries } from '../../test/pickerQueries';
import { TranslateLanguagePicker } from './TranslateLanguagePicker';

function open(value: string) {
  const onChange = vi.fn();
  const onClose = vi.fn();
  render(<TranslateLanguagePicker value={value} onChange={onChange} onClose={onClose} />);
  return { onChange, onClose };
}

const { body, shown: shownIds, headings, cell, ticked, footer, search, chip, chipLabels } = pickerQueries('translate-picker');

describe('translation target picker', () => {
  it('opens on the current target: its row ticked, its flag and name in the footer, every region grouped', () => {
    open('英语');
    expect(screen.getByText('选择翻译目标语言')).toBeTruthy();
    expect(screen.getByText('支持 71 种语言，选择后将自动翻译转写结果')).toBeTruthy();
    expect((screen.getByTestId('translate-picker-search') as HTMLInputElement).placeholder).toBe('搜索语言（中文/英文）...');
    expect(cell('英语').textContent).toBe('英语✓');
    expect(cell('英语').getAttribute('aria-pressed')).toBe('true');
    expect(ticked()).toHaveLength(1);
    expect(footer().textContent).toBe('已选择：英语');
    const flag = footer().querySelector('img')!;
    expect([flag.getAttribute('alt'), /us\.svg/.test(flag.getAttribute('src')!)]).toEqual(['', true]);
    expect(headings()).toEqual(['推荐 (12)', '亚洲 (21)', '欧洲 (20)', '美洲 (5)', '非洲 (7)', '大洋洲 (6)']);
    expect(shownIds()).toHaveLength(71);
    expect(chipLabels()).toEqual([
      '全部', '推荐', '亚洲', '欧洲', '美洲', '非洲', '大洋洲',
    ]);
  });

  it('shows a flag for every row, lazily, with the name as alternative text', () => {
    open('');
    const img = cell('巴西葡萄牙语').querySelector('img')!;
    expect([img.getAttribute('alt'), img.getAttribute('loading'), /br\.svg/.test(img.src)]).toEqual(['巴西葡萄牙语', 'lazy', true]);
    expect(body().querySelectorAll('img')).toHaveLength(71);
  });

  it.each<[string, string | null, string[]]>([
    ['zh', null, ['汉语', '简体中文', '繁体中文']],
    ['ZH', null, ['汉语', '简体中文', '繁体中文']],
    [' 英语  ', null, ['英语', '加拿大英语', '澳大利亚英语', '新西兰英语']],
    ['中文', null, ['简体中文', '繁体中文']],
    ['毛利', null, ['毛利语']],
    ['en', 'americas', ['加拿大英语']],
    ['', 'africa', ['斯瓦希里语', '阿姆哈拉语', '豪萨语', '约鲁巴语', '伊博语', '祖鲁语', '南非荷兰语']],
  ])('search %j in region %s shows one grid of %j without headings', (text, region, names) => {
    open('');
    if (region) fireEvent.click(chip(region));
    search(text);
    expect(shownIds()).toEqual(names);
    expect(headings()).toEqual([]);
  });

  it('a search of blanks alone shows all 71 rows in one grid', () => {
    open('');
    search('   ');
    expect([shownIds().length, headings().length]).toEqual([71, 0]);
  });

  it.each(['xyz', 'mao'])('a search for %j that finds nothing shows both lines of the notice', (text) => {
    open('');
    search(text);
    expect(shownIds()).toEqual([]);
    const empty = screen.getByTestId('translate-picker-empty');
    expect([...empty.children].map((c) => c.textContent)).toEqual(['没有找到匹配的语言', '请使用“自定义输入”功能']);
  });

  it('highlights the current region chip', () => {
    open('');
    expect(chip('all').getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(chip('europe'));
    expect([chip('all').getAttribute('aria-pressed'), chip('europe').getAttribute('aria-pressed')]).toEqual(['false', 'true']);
    expect(shownIds()).toHaveLength(20);
  });

  it('confirms the row clicked last; clicking the pending row keeps it', () => {
    const { onChange, onClose } = open('英语');
    fireEvent.click(cell('日语'));
    fireEvent.click(cell('法语'));
    fireEvent.click(cell('法语'));
    expect(footer().textContent).toBe('已选择：法语');
    expect(cell('英语').textContent).toBe('英语');
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('确认选择'));
    expect(onChange.mock.calls).toEqual([['法语']]);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onChange.mock.invocationCallOrder[0]!).toBeLessThan(onClose.mock.invocationCallOrder[0]!);
  });

  it.each([
    ['粤语', '已选择：粤语'],
    ['', '已选择：未选择'],
  ])('opened with %j (no row): nothing ticked, the footer says so, and confirming hands it back', (value, shown) => {
    const { onChange, onClose } = open(value);
    expect(ticked()).toHaveLength(0);
    expect(footer().textContent).toBe(shown);
    expect(footer().querySelector('img')).toBeNull();
    fireEvent.click(screen.getByText('确认选择'));
    expect(onChange.mock.calls).toEqual([[value]]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['取消', () => fireEvent.click(screen.getByText('取消'))],
    [
      'the backdrop',
      () => {
        const backdrop = screen.getByTestId('translate-picker-backdrop');
        fireEvent.mouseDown(backdrop);
        fireEvent.click(backdrop);
      },
    ],
  ])('after choosing a row, %s closes without a change', (_, close) => {
    const { onChange, onClose } = open('英语');
    fireEvent.click(cell('德语'));
    close();
    expect(onChange).not.toHaveBeenCalled();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('clicks inside the panel, and a press that began inside, do not close it', () => {
    const { onClose } = open('英语');
    fireEvent.click(body().querySelector('h4')!);
    fireEvent.click(body());
    fireEvent.click(screen.getByTestId('translate-picker'));
    // A text selection dragged from the search field and released over the backdrop.
    fireEvent.mouseDown(screen.getByTestId('translate-picker-search'));
    fireEvent.click(screen.getByTestId('translate-picker-backdrop'));
    expect(onClose).not.toHaveBeenCalled();
  });
});

import { describe, expect, it, vi } from 'vitest';
import { useState } from 'react';
import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { I18nextProvider } from 'react-i18next';
import { i18n } from '../../shell/i18n';
import { HotwordsEditor, type HotwordsEditorProps } from './HotwordsEditor';

/** The editor with a caller that keeps the text, as its owners do. */
function Owned({ initial = '', onChange, ...props }: Partial<HotwordsEditorProps> & { initial?: string }) {
  const [value, setValue] = useState(initial);
  return (
    <HotwordsEditor
      {...props}
      value={value}
      onChange={(text) => {
        onChange?.(text);
        setValue(text);
      }}
    />
  );
}

const renderEditor = (ui: React.ReactElement) => render(<I18nextProvider i18n={i18n}>{ui}</I18nextProvider>);
const counter = () => screen.getByTestId('hotwords-counter');
const textarea = () => screen.getByRole('textbox') as HTMLTextAreaElement;

describe('HotwordsEditor', () => {
  it('cuts a paste of 600 characters to the first 500 and counts 500/500', async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    renderEditor(<Owned onChange={onChange} />);
    expect(counter().textContent).toBe('0/500');
    expect(screen.queryByRole('button', { name: '清空' })).toBeNull();

    const pasted = 'abcdefghij'.repeat(60);
    await user.click(textarea());
    await user.paste(pasted);

    expect(onChange).toHaveBeenLastCalledWith(pasted.slice(0, 500));
    expect(textarea().value).toBe(pasted.slice(0, 500));
    expect(counter().textContent).toBe('500/500');
    expect(counter().className).not.toContain('over');
  });

  it('shows a longer text handed in whole, flagged, until the next edit cuts it', () => {
    const onChange = vi.fn();
    const long = 'x'.repeat(12);
    renderEditor(<HotwordsEditor value={long} onChange={onChange} maxLength={10} />);
    expect(textarea().value).toBe(long);
    expect(counter().textContent).toBe('12/10');
    expect(counter().className).toContain('over');

    fireEvent.change(textarea(), { target: { value: `${long}y` } });
    expect(onChange).toHaveBeenCalledWith('x'.repeat(10));
  });

  it('clears to the empty text, and without a header keeps the limit with no counter or clear', async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    const { unmount } = renderEditor(<Owned initial="张三, 李四" onChange={onChange} />);
    await user.click(screen.getByRole('button', { name: '清空' }));
    expect(onChange).toHaveBeenLastCalledWith('');
    expect(counter().textContent).toBe('0/500');
    unmount();

    renderEditor(<HotwordsEditor value="" onChange={onChange} showHeader={false} maxLength={4} />);
    expect(screen.queryByTestId('hotwords-counter')).toBeNull();
    expect(screen.queryByText('🏷️ 热词')).toBeNull();
    fireEvent.change(textarea(), { target: { value: 'abcdef' } });
    expect(onChange).toHaveBeenLastCalledWith('abcd');
  });

  it('leads its two links to their pages, and a link without a handler does nothing', async () => {
    const user = userEvent.setup();
    const toIndustry = vi.fn();
    const toPrompt = vi.fn();
    const { unmount } = renderEditor(<HotwordsEditor value="" onGoToIndustrySettings={toIndustry} onGoToPromptSettings={toPrompt} />);
    await user.click(screen.getByText('行业词汇'));
    await user.click(screen.getByText('提示增强'));
    expect(toIndustry).toHaveBeenCalledTimes(1);
    expect(toPrompt).toHaveBeenCalledTimes(1);
    unmount();

    renderEditor(<HotwordsEditor value="" />);
    await user.click(screen.getByText('行业词汇'));
  });

  it.each([
    ['zh-CN', '🏷️ 热词', '支持提供 行业词汇，有助于 AI 优化识别结果', '长期使用的热词，建议在 提示增强 中设置常驻热词'],
    [
      'en-US',
      '🏷️ Keywords',
      'Supports providing industry vocabulary to help AI optimize recognition results',
      'For frequently used keywords, set them in Prompt Enhancement as permanent keywords',
    ],
  ])('in %s reads its title, placeholder and two hint lines', async (locale, title, hint1, hint2) => {
    await i18n.changeLanguage(locale);
    const { container } = renderEditor(<HotwordsEditor value="" />);
    expect(screen.getByText(title)).toBeTruthy();
    expect(textarea().placeholder).toBe(i18n.t('keywords.placeholder'));
    expect(textarea().placeholder).toContain('\n');
    const lines = [...container.querySelectorAll('.hotwords-hints > div')].map((d) => d.textContent);
    expect(lines).toEqual([hint1, hint2]);
  });

  it.each([
    [undefined, '110px'],
    [100, '100px'],
    ['12em', '12em'],
  ])('height %s gives the text area the height %s', (height, css) => {
    renderEditor(<HotwordsEditor value="" {...(height === undefined ? {} : { height })} />);
    expect(textarea().style.height).toBe(css);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { ResultCard, type ResultCardProps } from './ResultCard';

let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  writeText = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
});
afterEach(() => {
  vi.useRealTimers();
});

const box = (name: string) => document.querySelector(`[data-box="${name}"]`) as HTMLElement;
const hintOf = (name: string) => box(name).querySelector('.copy-hint')!.textContent;

/** Clicks a box and lets the clipboard write settle. */
async function click(name: string) {
  fireEvent.click(box(name));
  await act(async () => {});
}

const full: ResultCardProps = { content: 'Hello world', optimizedText: '你好，世界。', originalText: '你好世界' };

describe('ResultCard', () => {
  it.each([
    ['bilingual with a raw text', { ...full, enableBilingualCopy: true }, '你好世界\nHello world', '点击复制双语'],
    ['bilingual without a raw text', { content: 'Hello world', enableBilingualCopy: true }, 'Hello world', '点击复制'],
    ['not bilingual', full, 'Hello world', '点击复制'],
  ])('the main box, %s, copies the right text under the right hint', async (_, props, copied, hint) => {
    render(<ResultCard {...props} />);
    expect(box('content').title).toBe(hint);
    expect(hintOf('content')).toBe(hint);
    await click('content');
    expect(writeText).toHaveBeenCalledWith(copied);
    expect(hintOf('content')).toBe('✓ 已复制');
  });

  it('keeps one copied mark for 1.5 s after the last click and moves it to another box at once', async () => {
    vi.useFakeTimers();
    render(<ResultCard {...full} />);
    await click('content');
    expect(box('content').className).toContain('copied');

    await act(async () => vi.advanceTimersByTime(1000));
    await click('content');
    await act(async () => vi.advanceTimersByTime(1000));
    expect(box('content').className).toContain('copied'); // 2 s after the first click, 1 s after the second

    await click('original');
    expect(writeText).toHaveBeenLastCalledWith('你好世界');
    expect(box('original').className).toContain('copied');
    expect(box('content').className).not.toContain('copied');
    expect(hintOf('content')).toBe('点击复制');

    await act(async () => vi.advanceTimersByTime(1499));
    expect(hintOf('original')).toBe('✓ 已复制');
    await act(async () => vi.advanceTimersByTime(1));
    expect(hintOf('original')).toBe('点击复制');
    expect(document.querySelectorAll('.copied')).toHaveLength(0);
  });

  it('does nothing for an empty main text and shows no mark when the clipboard refuses', async () => {
    const { unmount } = render(<ResultCard content="" />);
    await click('content');
    expect(writeText).not.toHaveBeenCalled();
    expect(box('content').className).not.toContain('copied');
    unmount();

    writeText.mockImplementation(() => Promise.reject(new DOMException('denied', 'NotAllowedError')));
    render(<ResultCard {...full} />);
    await click('optimized');
    expect(writeText).toHaveBeenCalledWith('你好，世界。');
    expect(box('optimized').className).not.toContain('copied');
    expect(hintOf('optimized')).toBe('点击复制');
  });

  it('copies the whole of a text that the box cuts with an ellipsis', async () => {
    const long = '很长的原文'.repeat(100);
    render(<ResultCard content="x" originalText={long} />);
    expect(box('original').querySelector('.original-text')!.textContent).toBe(long);
    await click('original');
    expect(writeText).toHaveBeenCalledWith(long);
  });

  it('draws the boxes only for present texts, with their labels, and the title only when asked', () => {
    const { rerender } = render(<ResultCard {...full} originalLabel="当前原文" statusColor="#ef4444" title="翻译结果" />);
    expect(screen.getByText('翻译结果')).toBeTruthy();
    expect(box('optimized').textContent).toContain('AI 优化：你好，世界。');
    expect(box('optimized').title).toBe('点击复制AI优化文本');
    expect(box('original').textContent).toContain('当前原文：你好世界');
    expect(box('original').title).toBe('点击复制原文');
    expect(screen.getByTestId('result-status').style.background).toBe('rgb(239, 68, 68)');

    rerender(<ResultCard content="only" optimizedText="" showTitle={false} />);
    expect(screen.queryByText('转写结果')).toBeNull();
    expect(box('optimized')).toBeNull();
    expect(box('original')).toBeNull();
    expect(screen.getByTestId('result-status').style.background).toBe('rgb(16, 185, 129)');
  });

  it('clears its pending mark timer when removed', async () => {
    vi.useFakeTimers();
    const { unmount } = render(<ResultCard content="x" />);
    await click('content');
    expect(vi.getTimerCount()).toBe(1);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

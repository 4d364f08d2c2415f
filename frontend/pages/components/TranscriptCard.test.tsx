import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { TranscriptCard, COPIED_MS } from './TranscriptCard';

const box = (kind: string) => document.querySelector(`[data-copy="${kind}"]`) as HTMLElement | null;
const copied = () => [...document.querySelectorAll('.transcript-card__box--copied')].map((b) => b.getAttribute('data-copy'));

let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  writeText = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('TranscriptCard', () => {
  it.each([
    [40, false],
    [41, true],
  ])('an original of %i characters has an expand button: %s', (length, expandable) => {
    render(<TranscriptCard content="优化后" originalText={'字'.repeat(length)} />);
    expect(screen.queryByText('展开原文') !== null).toBe(expandable);
  });

  it('the expand button shows the whole original and folds it again, without reaching the card', () => {
    const onClick = vi.fn();
    render(<TranscriptCard content="c" originalText={'a'.repeat(41)} onClick={onClick} />);
    const line = () => box('original')!.querySelector('.transcript-card__line')!;
    fireEvent.click(screen.getByText('展开原文'));
    expect(line().classList.contains('transcript-card__line--whole')).toBe(true);
    fireEvent.click(screen.getByText('收起原文'));
    expect(line().classList.contains('transcript-card__line--whole')).toBe(false);
    expect(onClick).not.toHaveBeenCalled();
  });

  it('only the last copied box shows it, for 1.5 s from the last copy', async () => {
    vi.useFakeTimers();
    const onClick = vi.fn();
    render(<TranscriptCard content="内容" optimizedText="优化" originalText="原文" onClick={onClick} />);
    await act(async () => void fireEvent.click(box('content')!));
    expect(copied()).toEqual(['content']);
    expect(box('content')!.textContent).toContain('✓ 已复制');
    await act(async () => vi.advanceTimersByTime(1000));
    await act(async () => void fireEvent.click(box('original')!));
    expect(copied()).toEqual(['original']);
    await act(async () => vi.advanceTimersByTime(COPIED_MS - 1));
    expect(copied()).toEqual(['original']);
    await act(async () => vi.advanceTimersByTime(1));
    expect(copied()).toEqual([]);
    expect(writeText.mock.calls).toEqual([['内容'], ['原文']]);
    expect(onClick).not.toHaveBeenCalled();
  });

  it('a refused clipboard write changes nothing', async () => {
    writeText.mockImplementation(() => Promise.reject(new DOMException('denied', 'NotAllowedError')));
    render(<TranscriptCard content="内容" />);
    await act(async () => void fireEvent.click(box('content')!));
    expect(copied()).toEqual([]);
    expect(box('content')!.textContent).toContain('点击复制');
  });

  it.each([
    ['the history card', { onDelete: () => {}, hasAudio: true, onPlayAudio: () => {} }, true, true],
    ['showDelete false', { showDelete: false, onDelete: () => {} }, false, false],
    ['no onDelete', {}, false, false],
    ['audio without onPlayAudio', { hasAudio: true }, false, false],
    ['onPlayAudio without audio', { onPlayAudio: () => {} }, false, false],
  ])('%s: delete %s, play %s', (_case, props, hasDelete, hasPlay) => {
    render(<TranscriptCard content="内容" {...props} />);
    expect(screen.queryByText('删除') !== null).toBe(hasDelete);
    expect(screen.queryByText('▶ 播放') !== null).toBe(hasPlay);
  });

  it('an empty content leaves out its box; the other boxes stay', () => {
    render(<TranscriptCard content="" optimizedText="优化" originalText="原文" />);
    expect(box('content')).toBeNull();
    expect(box('optimized')!.textContent).toContain('AI 优化：优化');
    expect(box('original')!.textContent).toContain('原文：原文');
  });

  it('playing shows the blue stop button; delete and play act without reaching the card', () => {
    const onClick = vi.fn();
    const onPlayAudio = vi.fn();
    const onDelete = vi.fn();
    render(<TranscriptCard content="内容" hasAudio isPlaying onPlayAudio={onPlayAudio} onDelete={onDelete} onClick={onClick} time="3/5 14:07" />);
    const stop = screen.getByText('■ 停止');
    expect(stop.getAttribute('title')).toBe('停止播放');
    expect(stop.classList.contains('transcript-card__play--stop')).toBe(true);
    fireEvent.click(stop);
    fireEvent.click(screen.getByText('删除'));
    expect([onPlayAudio.mock.calls.length, onDelete.mock.calls.length, onClick.mock.calls.length]).toEqual([1, 1, 0]);
    fireEvent.click(screen.getByText('3/5 14:07'));
    expect(onClick).toHaveBeenCalledTimes(1);
  });
});

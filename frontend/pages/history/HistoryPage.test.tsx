import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { renderWithProviders } from '../../test/render';
import { installFakeHistory, record, utcText, type FakeHistory } from '../../test/fakeHistory';
import { installFakeAudio, wavBase64 } from '../../test/fakeAudio';
import { useTimeZone } from '../../test/timeZone';
import type { TranscriptionRecord } from '../../bridge';
import { AppEvents, eventBus } from '../../shell/eventBus';
import { audioSingleton, stopAllAudioPlayback } from '../components/audioSingleton';
import { HistoryPage } from './HistoryPage';
import { exportContent } from './historyExport';
import { toHistoryEntry } from './historyEntries';

useTimeZone('Asia/Shanghai');
// Hundreds of cards take a few seconds to draw in jsdom on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

// 2 January 2026, 10:00 in Shanghai: the day before is still in the new year, two days before is not.
const NOW = new Date('2026-01-02T10:00:00+08:00');
const MINUTE = 60_000;

/** 250 rows of today, two minutes apart, the newest a minute ago; each a second of voice. */
function todayRows(n = 250): TranscriptionRecord[] {
  return Array.from({ length: n }, (_, i) => {
    const id = i + 1;
    return record(id, utcText(NOW.getTime() - MINUTE - (n - id) * 2 * MINUTE), { duration_ms: 1000 });
  });
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'], shouldAdvanceTime: true });
  vi.setSystemTime(NOW);
});

afterEach(() => {
  stopAllAudioPlayback();
  vi.useRealTimers();
});

const cards = () => screen.queryAllByTestId('transcript-card');
// The content box's own text, without its copy hint.
const cardTexts = () => cards().map((c) => c.querySelector('[data-copy="content"]')?.firstChild?.textContent);
const title = () => screen.getByTestId('history-title').textContent;
const headings = () => [...document.querySelectorAll('.history-group__heading')].map((h) => h.textContent);
const days = () => [...document.querySelectorAll('.history-group')].map((g) => g.getAttribute('data-day'));
const search = () => screen.getByTestId('history-search') as HTMLInputElement;
const toasts = () => screen.queryAllByRole('status').map((t) => [t.getAttribute('data-toast-type'), t.textContent?.replace(/×$/, '').slice(1)]);

function showPage(rows: TranscriptionRecord[] = todayRows(), options: { files?: Record<string, string>; isRecording?: boolean; locale?: string } = {}) {
  const store = installFakeHistory(rows, options.files);
  const view = renderWithProviders(<HistoryPage isRecording={options.isRecording} />, { locale: options.locale });
  return { store, ...view };
}

async function chooseFilter(label: string) {
  fireEvent.click(screen.getByTestId('day-filter'));
  fireEvent.click(within(screen.getByRole('menu')).getByText(label));
}

/** Waits for the search timer and the call it makes. */
async function searchFor(store: FakeHistory, text: string) {
  const before = store.callsOf('search_transcriptions').length;
  fireEvent.change(search(), { target: { value: text } });
  await waitFor(() => expect(store.callsOf('search_transcriptions').length).toBe(before + 1));
}

describe('list and paging', () => {
  it('loads 100 at a time: 100/250, then 200/250, then no button', async () => {
    const { store } = showPage();
    await waitFor(() => expect(cards()).toHaveLength(100));
    expect(title()).toBe('记录列表 (250 条，共 4分10秒)');
    expect(headings()).toEqual(['📅今天(100条)']);
    expect(cardTexts()[0]).toBe('记录 250');

    fireEvent.click(screen.getByText('加载更多 (当前第 100 条，共 250 条)'));
    await waitFor(() => expect(cards()).toHaveLength(200));
    fireEvent.click(screen.getByText('加载更多 (当前第 200 条，共 250 条)'));
    await waitFor(() => expect(cards()).toHaveLength(250));
    expect(screen.queryByText(/加载更多/)).toBeNull();
    expect(cardTexts().at(-1)).toBe('记录 1');
    expect(store.callsOf('list_transcriptions')).toEqual([
      { limit: 100, offset: 0 },
      { limit: 100, offset: 100 },
      { limit: 100, offset: 200 },
    ]);
    expect(store.callsOf('count_transcriptions')).toEqual([{ sinceTimestamp: new Date('2026-01-02T00:00:00+08:00').getTime() / 1000 }]);
  });

  it('groups by the full local date across the year boundary, naming the year of last year\'s days', async () => {
    showPage([
      record(1, '2025-01-01 03:00:00'), // 1 January 2025, 11:00
      record(2, '2025-01-02 01:00:00'), // 2 January 2025: today's month and day, a year ago
      record(3, '2025-12-31 10:00:00'), // 31 December 2025, 18:00
      record(4, '2025-12-31 18:30:00'), // 1 January 2026, 02:30: yesterday
      record(5, '2026-01-02 01:00:00'), // today, 09:00
    ]);
    await waitFor(() => expect(cards()).toHaveLength(1));
    await chooseFilter('全部');
    await waitFor(() => expect(cards()).toHaveLength(5));
    expect(days()).toEqual(['2026-1-2', '2026-1-1', '2025-12-31', '2025-1-2', '2025-1-1']);
    const [today, yesterday, ...older] = headings();
    expect([today, yesterday]).toEqual(['📅今天(1条)', '📅昨天(1条)']);
    for (const heading of older) expect(heading).toMatch(/2025/);
    expect(new Set(older).size).toBe(3);
  });

  it('a page answer that arrives after a newer reload is dropped', async () => {
    const { store } = showPage();
    await waitFor(() => expect(cards()).toHaveLength(100));
    const lists = store.hold('list_transcriptions');
    fireEvent.click(screen.getByText(/加载更多/));
    await waitFor(() => expect(lists.calls).toHaveLength(1));
    expect(screen.getByText('加载中...')).toBeTruthy();
    store.rows.push(record(251, utcText(NOW.getTime()), { original_text: '新保存的' }));
    act(() => eventBus.emit(AppEvents.TRANSCRIPTION_SAVED));
    await waitFor(() => expect(lists.calls).toHaveLength(2));
    // The reload answers first; the older further page comes last and must not be appended.
    act(() => lists.calls[1]!.release());
    await waitFor(() => expect(cardTexts()[0]).toBe('新保存的'));
    act(() => lists.calls[0]!.release());
    lists.stop();
    await waitFor(() => expect(screen.getByText('加载更多 (当前第 100 条，共 251 条)')).toBeTruthy());
    expect(cards()).toHaveLength(100);
  });

  it('a list that cannot be read shows the error above the list', async () => {
    const store = installFakeHistory([], {}, { list_transcriptions: () => Promise.reject('no such table: transcriptions') });
    renderWithProviders(<HistoryPage />);
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('加载失败: no such table: transcriptions'));
    expect(screen.getByText('暂无历史记录')).toBeTruthy();
    expect(store.callsOf('list_transcriptions')).toHaveLength(1);
  });
});

/** Intersection observers that report only when the test scrolls the marker into view. */
function installScrollableList() {
  const observers = new Set<{ cb: IntersectionObserverCallback; el: Element | null }>();
  class FakeObserver {
    private entry: { cb: IntersectionObserverCallback; el: Element | null };
    constructor(cb: IntersectionObserverCallback) {
      this.entry = { cb, el: null };
      observers.add(this.entry);
    }
    observe(el: Element) {
      this.entry.el = el;
    }
    disconnect() {
      observers.delete(this.entry);
    }
  }
  vi.stubGlobal('IntersectionObserver', FakeObserver);
  return {
    /** Whether the marker below the drawn cards is watched (its effect has run). */
    watching: () => [...observers].some((o) => o.el !== null),
    /** The marker below the drawn cards comes into view. */
    scrollToEnd() {
      for (const o of [...observers]) {
        if (o.el) o.cb([{ isIntersecting: true, target: o.el } as unknown as IntersectionObserverEntry], o as unknown as IntersectionObserver);
      }
    },
  };
}

describe('drawing long lists', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('a search answer of 250 records draws 100 cards and more as the list is scrolled, counting all of them', async () => {
    const list = installScrollableList();
    const { store } = showPage();
    await waitFor(() => expect(cards()).toHaveLength(100));
    expect(screen.getByText(/加载更多/)).toBeTruthy();
    await searchFor(store, '记录');
    await waitFor(() => expect(headings()).toEqual(['📅今天(250条)']));
    expect(cards()).toHaveLength(100);
    expect(screen.queryByText(/加载更多/)).toBeNull();
    await waitFor(() => expect(list.watching()).toBe(true));
    act(() => list.scrollToEnd());
    expect(cards()).toHaveLength(200);
    act(() => list.scrollToEnd());
    expect(cards()).toHaveLength(250);
    expect(screen.queryByTestId('reveal-more')).toBeNull();
    fireEvent.click(screen.getByText(/导出/));
    expect(screen.getByTestId('export-dialog').textContent).toContain('当前筛选结果：250 条记录');
  });

  it('a further page is drawn as it comes; a new answer starts from its top again', async () => {
    const list = installScrollableList();
    const { store } = showPage();
    await waitFor(() => expect(cards()).toHaveLength(100));
    fireEvent.click(screen.getByText(/加载更多/));
    await waitFor(() => expect(screen.getByTestId('reveal-more')).toBeTruthy());
    await waitFor(() => expect(list.watching()).toBe(true));
    // The button sits at the end of the list, where the user is: the marker is in view at once.
    act(() => list.scrollToEnd());
    expect(cards()).toHaveLength(200);
    expect(screen.getByText('加载更多 (当前第 200 条，共 250 条)')).toBeTruthy();
    await searchFor(store, '记录 1');
    await waitFor(() => expect(cards()).toHaveLength(100));
    expect(headings()).toEqual(['📅今天(111条)']);
  });
});

describe('search and day ranges', () => {
  const texts = ['alpha one', 'beta two', 'ALPHA three', 'gamma'];
  const rows = () => texts.map((t, i) => record(i + 1, utcText(NOW.getTime() - (i + 1) * MINUTE), { original_text: t }));

  it('waits 300 ms after the last keystroke, searches the trimmed text in the range, and narrows the list', async () => {
    const { store } = showPage(rows());
    await waitFor(() => expect(cards()).toHaveLength(4));
    fireEvent.change(search(), { target: { value: 'al' } });
    fireEvent.change(search(), { target: { value: ' alpha ' } });
    await waitFor(() => expect(cardTexts()).toEqual(['alpha one', 'ALPHA three']));
    const today = new Date('2026-01-02T00:00:00+08:00').getTime() / 1000;
    expect(store.callsOf('search_transcriptions')).toEqual([{ query: 'alpha', sinceTimestamp: today }]);
    expect(search().placeholder).toBe('搜索记录...');

    // A new range runs the search again with its bound and reloads the statistics.
    await chooseFilter('最近7天');
    await waitFor(() => expect(store.callsOf('search_transcriptions')).toHaveLength(2));
    expect(store.callsOf('search_transcriptions')[1]).toEqual({ query: 'alpha', sinceTimestamp: today - 6 * 86_400 });
    expect(store.callsOf('count_transcriptions').at(-1)).toEqual({ sinceTimestamp: today - 6 * 86_400 });

    fireEvent.change(search(), { target: { value: 'nothing' } });
    await waitFor(() => expect(screen.getByText('没有找到匹配的记录')).toBeTruthy());
  });

  it('blank text makes no call and shows the day\'s list without the load-more button', async () => {
    const { store } = showPage();
    await waitFor(() => expect(cards()).toHaveLength(100));
    fireEvent.change(search(), { target: { value: '   ' } });
    await new Promise((r) => setTimeout(r, 400));
    expect(store.callsOf('search_transcriptions')).toEqual([]);
    expect(cards()).toHaveLength(100);
    expect(screen.queryByText(/加载更多/)).toBeNull();
  });

  it('an older search answer arriving after a newer one is dropped', async () => {
    const { store } = showPage(rows());
    await waitFor(() => expect(cards()).toHaveLength(4));
    const searches = store.hold('search_transcriptions');
    await searchFor(store, 'alpha');
    await searchFor(store, 'beta');
    expect(search().placeholder).toBe('搜索中...');
    act(() => searches.calls[1]!.release());
    await waitFor(() => expect(cardTexts()).toEqual(['beta two']));
    act(() => searches.calls[0]!.release());
    searches.stop();
    await act(async () => {});
    expect(cardTexts()).toEqual(['beta two']);
    expect(search().placeholder).toBe('搜索记录...');
  });

  it('an older statistics answer is dropped too', async () => {
    const yesterday = record(98, utcText(NOW.getTime() - 86_400_000), { duration_ms: 2000 });
    const { store } = showPage([...todayRows(3), yesterday, record(99, '2025-06-01 00:00:00')]);
    await waitFor(() => expect(title()).toBe('记录列表 (3 条，共 3秒)'));
    const counts = store.hold('count_transcriptions');
    await chooseFilter('全部');
    await chooseFilter('最近3天');
    await waitFor(() => expect(counts.calls).toHaveLength(2));
    act(() => counts.calls[1]!.release());
    await waitFor(() => expect(title()).toBe('记录列表 (4 条，共 5秒)'));
    act(() => counts.calls[0]!.release());
    counts.stop();
    await act(async () => {});
    expect(title()).toBe('记录列表 (4 条，共 5秒)');
  });

  it('a failed search keeps the old results and says "搜索失败"', async () => {
    const { store } = showPage(rows());
    await waitFor(() => expect(cards()).toHaveLength(4));
    await searchFor(store, 'beta');
    await waitFor(() => expect(cardTexts()).toEqual(['beta two']));
    store.fail('search_transcriptions', 'database is locked');
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await searchFor(store, 'gamma');
    await waitFor(() => expect(toasts()).toEqual([['error', '搜索失败']]));
    expect(cardTexts()).toEqual(['beta two']);
  });

  it('refresh empties the search, returns to today and loads the first page again', async () => {
    const { store } = showPage(rows());
    await waitFor(() => expect(cards()).toHaveLength(4));
    await chooseFilter('最近7天');
    await searchFor(store, 'alpha');
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.click(screen.getByText(/同步/));
    expect(search().value).toBe('');
    expect(screen.getByTestId('day-filter').textContent).toBe('📅 今天 ▼');
    await waitFor(() => expect(cards()).toHaveLength(4));
    expect(store.callsOf('list_transcriptions')).toHaveLength(2);
  });
});

describe('delete and clear-all', () => {
  it('a card is deleted only once confirmed; it leaves the list and the statistics are read again', async () => {
    const { store } = showPage();
    await waitFor(() => expect(cards()).toHaveLength(100));
    fireEvent.click(within(cards()[0]!).getByText('删除'));
    const dialog = screen.getByTestId('delete-dialog');
    expect(dialog.textContent).toContain('记录 250');
    fireEvent.click(within(dialog).getByText('取消'));
    expect(screen.queryByTestId('delete-dialog')).toBeNull();
    expect(store.callsOf('delete_transcription')).toEqual([]);

    fireEvent.click(within(cards()[0]!).getByText('删除'));
    fireEvent.click(within(screen.getByTestId('delete-dialog')).getByText('删除'));
    await waitFor(() => expect(cardTexts()[0]).toBe('记录 249'));
    expect(store.callsOf('delete_transcription')).toEqual([{ id: 250 }]);
    await waitFor(() => expect(title()).toBe('记录列表 (249 条，共 4分9秒)'));
    expect(store.callsOf('count_transcriptions')).toHaveLength(2);
  });

  it('a deleted card leaves the search results too', async () => {
    const { store } = showPage();
    await waitFor(() => expect(cards()).toHaveLength(100));
    await searchFor(store, '记录 24');
    await waitFor(() => expect(cards()).toHaveLength(11));
    fireEvent.click(within(cards()[0]!).getByText('删除'));
    fireEvent.click(within(screen.getByTestId('delete-dialog')).getByText('删除'));
    await waitFor(() => expect(cards()).toHaveLength(10));
    expect(cardTexts()).not.toContain('记录 249');
  });

  it('the clear-all confirmation counts the whole history; clearing empties the list and its statistics', async () => {
    const old = [record(900, '2025-06-01 00:00:00'), record(901, '2025-06-02 00:00:00')];
    const { store } = showPage([...old, ...todayRows()]);
    await waitFor(() => expect(title()).toBe('记录列表 (250 条，共 4分10秒)'));
    fireEvent.click(screen.getByText(/清空/));
    const dialog = screen.getByTestId('clear-dialog');
    await waitFor(() => expect(dialog.textContent).toContain('此操作不可恢复。当前共有 252 条记录。'));
    fireEvent.click(within(dialog).getByText('确认清空'));
    await waitFor(() => expect(screen.getByText('暂无历史记录')).toBeTruthy());
    expect(cards()).toHaveLength(0);
    expect(store.callsOf('clear_transcriptions')).toHaveLength(1);
    await waitFor(() => expect(title()).toBe('记录列表 (0 条，共 0秒)'));
    expect(screen.queryByTestId('clear-dialog')).toBeNull();
  });

  it('a failed delete keeps the card and shows the error', async () => {
    const { store } = showPage(todayRows(2));
    await waitFor(() => expect(cards()).toHaveLength(2));
    store.fail('delete_transcription', 'database is locked');
    fireEvent.click(within(cards()[0]!).getByText('删除'));
    fireEvent.click(within(screen.getByTestId('delete-dialog')).getByText('删除'));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('加载失败: database is locked'));
    expect(cards()).toHaveLength(2);
  });
});

describe('playback', () => {
  const withAudio = () => [
    record(1, utcText(NOW.getTime() - 2 * MINUTE), { original_text: '有录音', audio_path: '/rec/ok.wav' }),
    record(2, utcText(NOW.getTime() - MINUTE), { original_text: '录音丢了', audio_path: '/rec/gone.wav' }),
  ];
  const card = (text: string) => cards().find((c) => c.textContent?.includes(text))!;

  it.each([
    ['zh-CN', '音频文件不存在'],
    ['en-US', 'Audio file not found'],
  ])('%s: a missing file is reported, its path cleared, the bar closed and the play button gone', async (locale, notice) => {
    installFakeAudio();
    const { store } = showPage(withAudio(), { files: { '/rec/ok.wav': wavBase64() }, locale });
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.click(within(card('录音丢了')).getByText('▶ 播放'));
    await waitFor(() => expect(store.callsOf('clear_transcription_audio_path')).toEqual([{ path: '/rec/gone.wav' }]));
    await waitFor(() => expect(screen.queryByTestId('audio-player')).toBeNull());
    expect(toasts()).toEqual([['error', notice]]);
    await waitFor(() => expect(store.callsOf('list_transcriptions')).toHaveLength(2));
    expect(within(card('录音丢了')).queryByText('▶ 播放')).toBeNull();
    expect(within(card('有录音')).getByText('▶ 播放')).toBeTruthy();
  });

  it('refuses to play during a recording', async () => {
    const { store } = showPage(withAudio(), { isRecording: true });
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.click(within(card('有录音')).getByText('▶ 播放'));
    expect(toasts()).toEqual([['warning', '录音中不可播放']]);
    expect(screen.queryByTestId('audio-player')).toBeNull();
    expect(store.callsOf('read_audio_file')).toEqual([]);
  });

  it('the play button opens the bar and, pressed again, stops it; a recording that starts closes it', async () => {
    const audio = installFakeAudio();
    const { rerender } = showPage(withAudio(), { files: { '/rec/ok.wav': wavBase64() } });
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.click(within(card('有录音')).getByText('▶ 播放'));
    await waitFor(() => expect(audio.log).toContain('play blob:fake/1'));
    fireEvent.click(within(card('有录音')).getByText('■ 停止'));
    expect(screen.queryByTestId('audio-player')).toBeNull();
    expect(audioSingleton.audio).toBeNull();

    fireEvent.click(within(card('有录音')).getByText('▶ 播放'));
    await waitFor(() => expect(audio.log).toContain('play blob:fake/2'));
    rerender(<HistoryPage isRecording />);
    expect(screen.queryByTestId('audio-player')).toBeNull();
    expect(audio.log.at(-1)).toBe('revoke blob:fake/2');
  });

  it('another failure keeps the bar in its error state and says what went wrong', async () => {
    const audio = installFakeAudio();
    audio.refusePlay();
    showPage(withAudio(), { files: { '/rec/ok.wav': wavBase64() } });
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.click(within(card('有录音')).getByText('▶ 播放'));
    await waitFor(() => expect(toasts()).toEqual([['error', '无法开始播放']]));
    expect((document.querySelector('.play-pause-btn') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('export', () => {
  const rows = () =>
    ['alpha, "one"\nline', 'beta', 'alpha two'].map((t, i) => record(i + 1, utcText(NOW.getTime() - (i + 1) * MINUTE), { original_text: t }));

  it.each(['TXT', 'JSON', 'CSV'])('%s writes the shown records to the file chosen in the save dialog', async (format) => {
    const { store } = showPage(rows());
    await waitFor(() => expect(cards()).toHaveLength(3));
    await searchFor(store, 'alpha');
    await waitFor(() => expect(cards()).toHaveLength(2));
    store.savePath = `/home/me/导出.${format.toLowerCase()}`;
    fireEvent.click(screen.getByText(/导出/));
    const dialog = screen.getByTestId('export-dialog');
    expect(dialog.textContent).toContain('当前筛选结果：2 条记录');
    fireEvent.click(within(dialog).getByText(format));
    expect(screen.queryByTestId('export-dialog')).toBeNull();

    await waitFor(() => expect(store.written.size).toBe(1));
    const [dialogArgs] = store.callsOf('plugin:dialog|save');
    expect(dialogArgs!.defaultPath).toMatch(new RegExp(`^history-20260102-\\d{6}\\.${format.toLowerCase()}$`));
    expect(dialogArgs!.filters).toEqual([{ name: `${format === 'TXT' ? '文本文件' : `${format} 文件`}`, extensions: [format.toLowerCase()] }]);
    const shown = store.rows.filter((r) => r.original_text.startsWith("alpha")).map((r) => toHistoryEntry(r));
    expect(store.written.get(store.savePath)).toBe(exportContent(shown, format.toLowerCase() as 'txt' | 'json' | 'csv'));
    await waitFor(() => expect(toasts()).toEqual([['success', `导出: ${store.savePath}`]]));
  });

  it('a cancelled save dialog writes nothing; a refused write is reported', async () => {
    const { store } = showPage(rows());
    await waitFor(() => expect(cards()).toHaveLength(3));
    fireEvent.click(screen.getByText(/导出/));
    fireEvent.click(within(screen.getByTestId('export-dialog')).getByText('CSV'));
    await waitFor(() => expect(store.callsOf('plugin:dialog|save')).toHaveLength(1));
    await act(async () => {});
    expect(store.callsOf('write_text_file')).toEqual([]);
    expect(toasts()).toEqual([]);

    store.savePath = '/nowhere/x.csv';
    store.fail('write_text_file', '写入文件失败: No such file or directory');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fireEvent.click(screen.getByText(/导出/));
    fireEvent.click(within(screen.getByTestId('export-dialog')).getByText('CSV'));
    await waitFor(() => expect(toasts()).toEqual([['error', '导出失败: 写入文件失败: No such file or directory']]));
  });
});

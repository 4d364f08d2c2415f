// The history page's data: loaded pages, statistics and search results, read from the store.
// Every request carries a sequence number, and an answer that arrives after a newer request of
// its kind is dropped, so a slow old answer never replaces a newer one.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge';
import { logger } from '../../shell/logger';
import { useToast } from '../../shell/toast/ToastProvider';
import { PAGE_SIZE, sinceSeconds, toHistoryEntry, type DayFilter, type HistoryEntry } from './historyEntries';
import type { TranscriptionRecord } from '../../bridge';

export interface HistoryStats {
  count: number;
  durationMs: number;
}

export const SEARCH_DELAY_MS = 300;

export function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

function toEntries(records: TranscriptionRecord[]): HistoryEntry[] {
  const now = new Date();
  return records.map((r) => toHistoryEntry(r, now));
}

export function useHistoryData(searchText: string, dayFilter: DayFilter) {
  const { showToast } = useToast();
  const [entries, setEntries] = useState<HistoryEntry[]>([]);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [hasMore, setHasMore] = useState(true);
  const [loadingMore, setLoadingMore] = useState(false);
  const [stats, setStats] = useState<HistoryStats | null>(null);
  const [searchResults, setSearchResults] = useState<HistoryEntry[] | null>(null);
  const [searching, setSearching] = useState(false);

  const seq = useRef({ page: 0, more: 0, stats: 0, search: 0 });
  const loaded = useRef(entries);
  loaded.current = entries;
  const filter = useRef(dayFilter);
  filter.current = dayFilter;

  /** A first page (replacing the list) or, with `append`, the next page behind the loaded ones. */
  const loadEntries = useCallback(async (append = false) => {
    const s = seq.current;
    const mine = append ? ++s.more : ++s.page;
    // A first page also makes a further page in flight stale: its offset no longer fits.
    if (!append) s.more += 1;
    const current = () => (append ? s.more === mine : s.page === mine);
    if (append) setLoadingMore(true);
    else setLoadError(null);
    try {
      const records = await invoke('list_transcriptions', { limit: PAGE_SIZE, offset: append ? loaded.current.length : 0 });
      if (!current()) return;
      const page = toEntries(records);
      setHasMore(records.length >= PAGE_SIZE);
      setEntries((prev) => (append ? [...prev, ...page] : page));
    } catch (err) {
      if (current()) setLoadError(errorText(err));
    } finally {
      if (current()) setLoadingMore(false);
    }
  }, []);

  const loadStats = useCallback(async () => {
    const s = seq.current;
    const mine = ++s.stats;
    try {
      const [count, durationMs] = await invoke('count_transcriptions', { sinceTimestamp: sinceSeconds(filter.current) });
      if (s.stats === mine) setStats({ count, durationMs });
    } catch (err) {
      if (s.stats === mine) logger.warn('[HistoryPage] 加载统计数据失败:', err);
    }
  }, []);

  const runSearch = useCallback(
    async (text: string, range: DayFilter) => {
      const s = seq.current;
      const mine = ++s.search;
      const query = text.trim();
      if (query === '') {
        setSearchResults(null);
        setSearching(false);
        return;
      }
      setSearching(true);
      try {
        const records = await invoke('search_transcriptions', { query, sinceTimestamp: sinceSeconds(range) });
        if (s.search === mine) setSearchResults(toEntries(records));
      } catch (err) {
        if (s.search !== mine) return;
        logger.warn('[HistoryPage] 搜索失败:', err);
        showToast('error', '搜索失败');
      } finally {
        if (s.search === mine) setSearching(false);
      }
    },
    [showToast],
  );

  // Every change of the text or the range (re)starts the search timer.
  useEffect(() => {
    const timer = window.setTimeout(() => void runSearch(searchText, dayFilter), SEARCH_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [searchText, dayFilter, runSearch]);

  // The title's statistics follow the range.
  useEffect(() => {
    void loadStats();
  }, [dayFilter, loadStats]);

  useEffect(() => {
    void loadEntries();
  }, [loadEntries]);

  /** Back to a fresh first page; a search in flight is dropped. */
  const resetAndReload = useCallback(() => {
    seq.current.search += 1;
    setSearchResults(null);
    setSearching(false);
    setLoadError(null);
    setHasMore(true);
    setLoadingMore(false);
    void loadEntries();
    void loadStats();
  }, [loadEntries, loadStats]);

  const deleteEntry = useCallback(
    async (id: number) => {
      try {
        await invoke('delete_transcription', { id });
      } catch (err) {
        setLoadError(errorText(err));
        return;
      }
      setEntries((list) => list.filter((e) => e.id !== id));
      setSearchResults((list) => list && list.filter((e) => e.id !== id));
      void loadStats();
    },
    [loadStats],
  );

  const clearAll = useCallback(async () => {
    try {
      await invoke('clear_transcriptions');
    } catch (err) {
      setLoadError(errorText(err));
      return;
    }
    setEntries([]);
    setSearchResults((list) => list && []);
    void loadStats();
  }, [loadStats]);

  /** Drops a recording path that no longer exists from every loaded entry. */
  const forgetAudioPath = useCallback((path: string) => {
    const strip = (list: HistoryEntry[]) =>
      list.map((e) => {
        if (e.audioPath !== path) return e;
        const { audioPath: _gone, ...rest } = e;
        return rest;
      });
    setEntries(strip);
    setSearchResults((list) => list && strip(list));
  }, []);

  return {
    entries,
    loadError,
    hasMore,
    loadingMore,
    stats,
    searchResults,
    searching,
    loadEntries,
    loadStats,
    resetAndReload,
    deleteEntry,
    clearAll,
    forgetAudioPath,
  };
}

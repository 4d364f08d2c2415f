import { useCallback, useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke, saveFileDialog } from '../../bridge';
import { AppEvents, eventBus } from '../../shell/eventBus';
import { logger } from '../../shell/logger';
import { useSettingsState } from '../../shell/settings/SettingsProvider';
import { useToast } from '../../shell/toast/ToastProvider';
import { Button } from '../components/Button';
import { Card } from '../components/Card';
import { NeuInput } from '../components/NeuInput';
import { AudioPlayer } from '../components/AudioPlayer';
import { AUDIO_ERRORS } from '../components/audioSingleton';
import { DayFilterMenu } from './DayFilterMenu';
import { HistoryDialog } from './HistoryDialog';
import { HistoryEntryCard } from './HistoryEntryCard';
import { RevealMore } from './RevealMore';
import { cardText, formatHistoryDuration, getSinceBound, groupByDay, PAGE_SIZE, type DayFilter, type HistoryEntry } from './historyEntries';
import { defaultExportName, exportContent, EXPORT_FILTERS, EXPORT_FORMATS, type ExportFormat } from './historyExport';
import { errorText, useHistoryData } from './useHistoryData';
import './HistoryPage.css';

export interface HistoryPageProps {
  /** A dictation recording is running: no playback meanwhile. */
  isRecording?: boolean;
}

/** The first characters of a record's shown text, for the delete confirmation. */
function preview(entry: HistoryEntry): string {
  const text = cardText(entry).content.replace(/\s+/g, ' ').trim();
  return text.length > 80 ? `${text.slice(0, 80)}…` : text;
}

/** The local history: day groups, search, day ranges, paging, replay, export and deletion. */
export function HistoryPage({ isRecording = false }: HistoryPageProps) {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const { settings } = useSettingsState();
  const [searchText, setSearchText] = useState('');
  const [dayFilter, setDayFilter] = useState<DayFilter>('today');
  const [playingPath, setPlayingPath] = useState<string | null>(null);
  const [exportDialogOpen, setExportDialogOpen] = useState(false);
  const [clearDialogOpen, setClearDialogOpen] = useState(false);
  const [wholeCount, setWholeCount] = useState<number | null>(null);
  const [pendingDelete, setPendingDelete] = useState<HistoryEntry | null>(null);
  const data = useHistoryData(searchText, dayFilter);
  const { entries, searchResults, stats, loadEntries, loadStats, forgetAudioPath } = data;

  useEffect(
    () =>
      eventBus.on(AppEvents.TRANSCRIPTION_SAVED, () => {
        logger.debug('[HistoryPage] 收到转写完成事件，刷新列表');
        void loadEntries();
        void loadStats();
      }),
    [loadEntries, loadStats],
  );

  useEffect(() => {
    if (isRecording) setPlayingPath(null);
  }, [isRecording]);

  const filtered = useMemo(() => {
    const bound = getSinceBound(dayFilter);
    return entries.filter((e) => e.timestamp.getTime() >= bound);
  }, [entries, dayFilter]);
  const searchActive = searchText.trim() !== '';
  const shown = useMemo(() => (searchActive && searchResults ? searchResults : filtered), [searchActive, searchResults, filtered]);
  const groups = useMemo(() => groupByDay(shown, t), [shown, t]);

  // Cards are drawn a hundred at a time as the list is scrolled: a search may answer thousands
  // of records, and drawing them all at once would hold the page for seconds. Another answer or
  // range starts from its top again; a list that grew at its end keeps what was drawn.
  const listKey: unknown = searchActive && searchResults ? searchResults : dayFilter;
  const [reveal, setReveal] = useState({ key: listKey, count: PAGE_SIZE });
  const revealed = reveal.key === listKey ? reveal.count : PAGE_SIZE;
  const revealMore = useCallback(
    () => setReveal((r) => ({ key: listKey, count: (r.key === listKey ? r.count : PAGE_SIZE) + PAGE_SIZE })),
    [listKey],
  );
  const [listElement, setListElement] = useState<HTMLDivElement | null>(null);
  const allDrawn = revealed >= shown.length;
  const showLoadMore = allDrawn && data.hasMore && searchText === '' && shown.length >= PAGE_SIZE && stats !== null;

  const onPlay = useCallback(
    (path: string) => {
      if (isRecording) {
        showToast('warning', t('history.cannotPlayWhileRecording'));
        return;
      }
      setPlayingPath((current) => (current === path ? null : path));
    },
    [isRecording, showToast, t],
  );

  const onPlayerError = (report: string) => {
    const path = playingPath;
    if (report !== AUDIO_ERRORS.notFound || !path) {
      showToast('error', report);
      return;
    }
    showToast('error', t('history.audioNotFound'));
    invoke('clear_transcription_audio_path', { path }).then(
      () => {
        setPlayingPath((current) => (current === path ? null : current));
        forgetAudioPath(path);
        eventBus.emit(AppEvents.TRANSCRIPTION_SAVED);
      },
      (err: unknown) => logger.warn('[HistoryPage] 清除录音路径失败:', err),
    );
  };

  const refresh = () => {
    setSearchText('');
    setDayFilter('today');
    data.resetAndReload();
  };

  const openClearDialog = () => {
    setWholeCount(null);
    setClearDialogOpen(true);
    // The confirmation names the whole history, not the range on show.
    invoke('count_transcriptions', { sinceTimestamp: 0 }).then(
      ([count]) => setWholeCount(count),
      (err: unknown) => logger.warn('[HistoryPage] 加载统计数据失败:', err),
    );
  };

  const exportAs = async (format: ExportFormat) => {
    setExportDialogOpen(false);
    const content = exportContent(shown, format);
    try {
      const path = await saveFileDialog({
        title: t('history.exportTitle'),
        defaultPath: defaultExportName(format),
        filters: [EXPORT_FILTERS[format]],
      });
      if (!path) return;
      await invoke('write_text_file', { path, content });
      showToast('success', `${t('history.export')}: ${path}`);
    } catch (err) {
      console.error('[HistoryPage] 导出失败:', err);
      showToast('error', `导出失败: ${errorText(err)}`);
    }
  };

  const confirmDelete = () => {
    const entry = pendingDelete;
    setPendingDelete(null);
    if (entry) void data.deleteEntry(entry.id);
  };

  const confirmClear = () => {
    setClearDialogOpen(false);
    void data.clearAll();
  };

  // Cards still to be drawn before the marker that asks for more.
  let left = revealed;
  const listTitle = stats
    ? t('history.recordList', { count: stats.count, duration: formatHistoryDuration(Math.round(stats.durationMs / 1000), t) })
    : t('history.recordListLoading');

  return (
    <div className="history-page" data-testid="history-page">
      <Card style={{ flexShrink: 0 }}>
        <div className="history-toolbar">
          <div className="history-toolbar__left">
            <NeuInput
              size="small"
              style={{ width: 240 }}
              allowClear
              value={searchText}
              onChange={setSearchText}
              placeholder={data.searching ? t('history.searching') : t('history.searchPlaceholder')}
              prefix={data.searching ? '⏳' : '🔍'}
              data-testid="history-search"
            />
            <DayFilterMenu value={dayFilter} onChange={setDayFilter} />
          </div>
          <div className="history-toolbar__right">
            <Button size="small" onClick={refresh}>
              🔄 {t('history.sync')}
            </Button>
            <Button size="small" onClick={() => setExportDialogOpen(true)}>
              📤 {t('history.export')}
            </Button>
            <Button size="small" variant="danger" onClick={openClearDialog}>
              🗑️ {t('history.clear')}
            </Button>
          </div>
        </div>
      </Card>

      <Card title={<span data-testid="history-title">{listTitle}</span>} style={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
        <div className="history-list" data-testid="history-list" ref={setListElement}>
          {data.loadError !== null && (
            <div className="history-list__error" role="alert">
              {t('history.loadFailed')}: {data.loadError}
            </div>
          )}
          {groups.length === 0 ? (
            <div className="history-list__empty">{searchText !== '' ? t('history.noMatch') : t('history.noRecords')}</div>
          ) : (
            groups.map((group) => {
              if (left <= 0) return null;
              const drawn = group.entries.slice(0, left);
              left -= drawn.length;
              return (
                <section key={group.key} className="history-group" data-day={group.key}>
                  <div className="history-group__heading">
                    <span>📅</span>
                    <span className="history-group__label">{group.label}</span>
                    <span>({t('history.itemCount', { count: group.entries.length })})</span>
                  </div>
                  <div className="history-group__cards">
                    {drawn.map((entry) => (
                      <HistoryEntryCard
                        key={entry.id}
                        entry={entry}
                        showTokens={settings.showTokenInHistory}
                        isPlaying={!!entry.audioPath && entry.audioPath === playingPath}
                        onDelete={setPendingDelete}
                        onPlay={onPlay}
                      />
                    ))}
                  </div>
                </section>
              );
            })
          )}
          {!allDrawn && <RevealMore root={listElement} revealed={revealed} onReveal={revealMore} />}
          {showLoadMore && stats && (
            <div className="history-list__more">
              <Button size="small" disabled={data.loadingMore} onClick={() => void loadEntries(true)}>
                {data.loadingMore
                  ? t('common.loading')
                  : t('history.loadMore', { current: Math.min(shown.length, stats.count), total: stats.count })}
              </Button>
            </div>
          )}
        </div>
      </Card>

      {playingPath && <AudioPlayer audioPath={playingPath} onClose={() => setPlayingPath(null)} onError={onPlayerError} />}

      {clearDialogOpen && (
        <HistoryDialog
          danger
          testId="clear-dialog"
          title={`⚠️ ${t('history.confirmClear')}`}
          onClose={() => setClearDialogOpen(false)}
          footer={
            <>
              <Button size="small" onClick={() => setClearDialogOpen(false)}>
                {t('common.cancel')}
              </Button>
              <Button size="small" variant="danger" onClick={confirmClear}>
                {t('history.confirmClearBtn')}
              </Button>
            </>
          }
        >
          <p>{t('history.confirmClearMsg')}</p>
          <p className="history-dialog__note">
            {wholeCount === null ? t('common.loading') : t('history.irreversible', { count: wholeCount })}
          </p>
        </HistoryDialog>
      )}

      {pendingDelete && (
        <HistoryDialog
          danger
          testId="delete-dialog"
          title={`⚠️ ${t('dataSettings.confirmDelete')}`}
          onClose={() => setPendingDelete(null)}
          footer={
            <>
              <Button size="small" onClick={() => setPendingDelete(null)}>
                {t('common.cancel')}
              </Button>
              <Button size="small" variant="danger" onClick={confirmDelete}>
                {t('common.delete')}
              </Button>
            </>
          }
        >
          <p className="history-dialog__quote">{preview(pendingDelete)}</p>
        </HistoryDialog>
      )}

      {exportDialogOpen && (
        <HistoryDialog
          testId="export-dialog"
          title={`📤 ${t('history.exportTitle')}`}
          onClose={() => setExportDialogOpen(false)}
          footer={
            <Button size="small" onClick={() => setExportDialogOpen(false)}>
              {t('common.cancel')}
            </Button>
          }
        >
          <p>{t('history.filteredResult', { count: shown.length })}</p>
          <p>{t('history.selectFormat')}</p>
          <div className="history-dialog__formats">
            {EXPORT_FORMATS.map((format) => (
              <Button key={format} size="small" disabled={shown.length === 0} onClick={() => void exportAs(format)}>
                {format.toUpperCase()}
              </Button>
            ))}
          </div>
        </HistoryDialog>
      )}
    </div>
  );
}

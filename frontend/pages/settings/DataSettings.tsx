import { useCallback, useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke } from '../../bridge';
import { Alert, Button, Card, Switch } from '../components';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { useSettingsState } from '../../shell/settings/SettingsProvider';
import { useToast } from '../../shell/toast/ToastProvider';
import { AppEvents, eventBus } from '../../shell/eventBus';
import { logger } from '../../shell/logger';
import {
  AUTO_CLEAN_CHOICES,
  durationFigure,
  folderOf,
  loadAutoCleanDays,
  saveAutoCleanDays,
  sizeFigure,
  type Figure,
} from './dataFigures';
import { reloadPage, resetAppData } from './resetAppData';

export interface StorageStats {
  recordCount: number;
  /** The summed duration of every record, in milliseconds. */
  totalDurationMs: number;
  dbSizeBytes: number;
}

interface Confirmation {
  open: boolean;
  /** i18n keys, so an open dialog follows a change of the interface language. */
  title: string;
  message: string;
  action: () => Promise<void>;
}

const CLOSED: Confirmation = { open: false, title: '', message: '', action: async () => {} };

const COLUMN: CSSProperties = { display: 'flex', flexDirection: 'column', gap: 16 };
const STRIP: CSSProperties = {
  display: 'flex',
  flexWrap: 'wrap',
  gap: 24,
  padding: '12px 16px',
  borderRadius: 10,
  fontSize: 14,
  color: 'var(--text-primary)',
  background: 'var(--neu-bg)',
  boxShadow: 'inset 2px 2px 4px var(--neu-shadow-dark), inset -2px -2px 4px var(--neu-shadow-light)',
};
const PATH_ROW: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  gap: 12,
  padding: '10px 0',
  borderBottom: '1px solid var(--border-light, var(--border))',
};
const PATH_TEXT: CSSProperties = {
  marginTop: 4,
  fontFamily: 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace',
  fontSize: 11,
  color: 'var(--text-muted)',
  wordBreak: 'break-all',
};

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

function StatFigure({ icon, label, value, unit, testId }: { icon: string; label: string; value: string; unit: string; testId: string }) {
  return (
    <span data-testid={testId}>
      {icon} {label}: <strong>{value}</strong> {unit}
    </span>
  );
}

function PathRow({ caption, path, loading, children, testId }: { caption: ReactNode; path: string; loading: string; children: ReactNode; testId: string }) {
  return (
    <div style={PATH_ROW} data-testid={testId}>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 10, fontSize: 14, fontWeight: 500, color: 'var(--text-primary)' }}>{caption}</div>
        <div style={PATH_TEXT} data-path>
          {path === '' ? loading : path}
        </div>
      </div>
      <div style={{ display: 'flex', gap: 8, flexShrink: 0 }}>{children}</div>
    </div>
  );
}

/** Loads one folder path once; a failure leaves it empty (its buttons stay disabled). */
function useFolderPath(cmd: 'get_db_path' | 'get_log_dir' | 'get_audio_dir'): string {
  const [path, setPath] = useState('');
  useEffect(() => {
    let alive = true;
    invoke(cmd)
      .then((p) => alive && setPath(p))
      .catch((err: unknown) => console.error(`[DataSettings] ${cmd} 失败:`, err));
    return () => {
      alive = false;
    };
  }, [cmd]);
  return path;
}

/** The settings tab of the history store: figures, auto-clean period, folders and clean-up. */
export function DataSettings() {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const { settings, setSaveAudioSegments } = useSettingsState();
  const [autoClean, setAutoClean] = useState(loadAutoCleanDays);
  const [stats, setStats] = useState<StorageStats | null>(null);
  const [loading, setLoading] = useState(true);
  const [confirmation, setConfirmation] = useState<Confirmation>(CLOSED);
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const loads = useRef(0);
  const dbPath = useFolderPath('get_db_path');
  const logDir = useFolderPath('get_log_dir');
  const audioDir = useFolderPath('get_audio_dir');

  // The figures cover the whole history; of overlapping loads, the one started last is shown.
  const loadStorageStats = useCallback(async () => {
    const mine = ++loads.current;
    setLoading(true);
    try {
      const [[recordCount, totalDurationMs], dbSizeBytes] = await Promise.all([
        invoke('count_transcriptions', { sinceTimestamp: 0 }),
        invoke('get_db_size'),
      ]);
      if (loads.current === mine) setStats({ recordCount, totalDurationMs, dbSizeBytes });
    } catch (err) {
      console.error('加载存储统计失败:', err);
      if (loads.current === mine) setStats(null);
    } finally {
      if (loads.current === mine) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void loadStorageStats();
    const off = eventBus.on(AppEvents.TRANSCRIPTION_SAVED, () => void loadStorageStats());
    return () => {
      off();
      // Answers still on their way change nothing any more.
      loads.current += 1;
    };
  }, [loadStorageStats]);

  const chooseAutoClean = (value: string) => {
    setAutoClean(value);
    saveAutoCleanDays(value);
  };

  const openFolder = (path: string) => {
    invoke('open_folder', { path }).catch((err: unknown) => console.error('打开文件夹失败:', err));
  };

  const failed = (key: string, err: unknown) => showToast('error', t(key, { error: errorText(err) }), 5000);

  const clearLogs = async () => {
    try {
      await invoke('clear_logs');
      logger.debug('日志已清除');
    } catch (err) {
      console.error('清除日志失败:', err);
      failed('dataSettings.clearLogsFailed', err);
    }
  };

  const clearAudio = async () => {
    try {
      await invoke('clear_audio_files');
      logger.debug('录音文件已清除');
      // The history rows lost their recordings: the history page and the figures reload.
      eventBus.emit(AppEvents.TRANSCRIPTION_SAVED);
    } catch (err) {
      console.error('清除录音文件失败:', err);
      failed('dataSettings.clearAudioFailed', err);
    }
  };

  const reset = async () => {
    try {
      await resetAppData();
    } catch (err) {
      console.error('重置失败:', err);
      failed('dataSettings.resetFailed', err);
      // Part of it may be done: the figures show what is left.
      eventBus.emit(AppEvents.TRANSCRIPTION_SAVED);
      return;
    }
    reloadPage();
  };

  const ask = (title: string, message: string, action: () => Promise<void>) =>
    setConfirmation({ open: true, title, message, action });

  const confirm = async () => {
    // A second click before the button shows as disabled must not run the action again.
    if (running.current) return;
    const current = confirmation;
    running.current = true;
    setBusy(true);
    try {
      await current.action();
    } finally {
      running.current = false;
      setBusy(false);
      // Only this confirmation closes; one opened meanwhile stays.
      setConfirmation((c) => (c === current ? CLOSED : c));
    }
  };

  const cancel = () => setConfirmation(CLOSED);

  // A folder's two buttons, both disabled until its path is known.
  const folderButtons = (path: string, onClear: () => void) => (
    <>
      <Button size="small" disabled={path === ''} onClick={() => openFolder(path)}>
        {t('dataSettings.openFolder')}
      </Button>
      <Button size="small" variant="danger" disabled={path === ''} onClick={onClear}>
        {t('dataSettings.clear')}
      </Button>
    </>
  );

  const durationText: Figure | null = stats && durationFigure(stats.totalDurationMs);
  const sizeText: Figure | null = stats && sizeFigure(stats.dbSizeBytes);
  const loadingText = t('common.loading');

  return (
    <div style={COLUMN} data-testid="data-settings">
      <Card title={t('dataSettings.storageStats')}>
        <div style={STRIP} data-testid="storage-stats">
          {loading ? (
            loadingText
          ) : stats && durationText && sizeText ? (
            <>
              <StatFigure icon="📊" label={t('dataSettings.recordCount')} value={String(stats.recordCount)} unit={t('dataSettings.items')} testId="stat-count" />
              <StatFigure icon="⏱️" label={t('dataSettings.totalDuration')} value={durationText.value} unit={t(durationText.unit)} testId="stat-duration" />
              <StatFigure icon="💾" label={t('dataSettings.space')} value={sizeText.value} unit={sizeText.unit} testId="stat-size" />
            </>
          ) : (
            t('dataSettings.loadFailed')
          )}
        </div>
      </Card>

      <Card title={t('dataSettings.autoClean')}>
        <p style={{ margin: '0 0 12px', fontSize: 13, color: 'var(--text-secondary)' }}>{t('dataSettings.autoCleanDesc')}</p>
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 12, marginBottom: 12 }} data-testid="auto-clean">
          {AUTO_CLEAN_CHOICES.map((choice) => (
            <span key={choice} data-choice={choice}>
              <Switch
                showIcon={false}
                checked={autoClean === choice}
                label={choice === 'off' ? t('dataSettings.off') : t('dataSettings.days', { count: Number(choice) })}
                onChange={() => chooseAutoClean(choice)}
              />
            </span>
          ))}
        </div>
        {autoClean === 'off' ? (
          <Alert type="warning">{t('dataSettings.autoCleanOffMsg')}</Alert>
        ) : (
          <Alert type="info">{t('dataSettings.autoCleanOnMsg', { days: autoClean })}</Alert>
        )}
      </Card>

      <Card title={t('dataSettings.dataLocation')}>
        <PathRow caption={`🗄️ ${t('dataSettings.databaseLocation')}`} path={dbPath} loading={loadingText} testId="path-db">
          <Button size="small" disabled={dbPath === ''} onClick={() => openFolder(folderOf(dbPath))}>
            {t('dataSettings.openFolder')}
          </Button>
          <Button size="small" variant="danger" onClick={() => ask('dataSettings.resetDatabase', 'dataSettings.resetDatabaseMsg', reset)}>
            {t('common.reset')}
          </Button>
        </PathRow>
        <PathRow caption={`📝 ${t('dataSettings.logLocation')}`} path={logDir} loading={loadingText} testId="path-log">
          {folderButtons(logDir, () => ask('dataSettings.clearLogs', 'dataSettings.clearLogsMsg', clearLogs))}
        </PathRow>
        <PathRow
          caption={
            <>
              <span>{`🎙️ ${t('dataSettings.audioSave')}`}</span>
              <span data-testid="save-audio-switch">
                <Switch size="small" showIcon={false} checked={settings.saveAudioSegments} onChange={setSaveAudioSegments} />
              </span>
            </>
          }
          path={audioDir}
          loading={loadingText}
          testId="path-audio"
        >
          {folderButtons(audioDir, () => ask('dataSettings.clearAudio', 'dataSettings.clearAudioMsg', clearAudio))}
        </PathRow>
      </Card>

      <ConfirmDialog
        open={confirmation.open}
        title={confirmation.open ? t(confirmation.title) : ''}
        message={confirmation.open && <Alert type="error">{t(confirmation.message)}</Alert>}
        confirmText={t('dataSettings.confirmDelete')}
        busy={busy}
        onConfirm={() => void confirm()}
        onCancel={cancel}
      />
    </div>
  );
}

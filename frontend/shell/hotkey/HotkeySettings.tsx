// The hotkey settings tab: the two global hotkeys (registered at once and stored for the next
// start) and the switches that shape a dictation: auto-paste with its delay, microphone
// pre-warming, muting other programs while recording, and the sound feedback.
import { useCallback, useEffect, useRef, useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke, isInShell } from '../../bridge';
import { Alert, Button, Card, NeuInput, OptionCard, PortalModal, Switch, type AlertType } from '../../pages/components';
import { playStartSound, playStopSound, SOUND_STYLES } from '../../pipeline/audioFeedback';
import { useSettingsState } from '../settings/SettingsProvider';
import { normaliseShortcut, shortcutFromKeyPress } from './shortcut';

/** What is stored for an unset hotkey: the text that start-up skips without a message. */
export const NOT_SET = '未设置';
const NOT_SET_TEXTS = new Set([NOT_SET, 'Not Set']);
/** An unset hotkey, in the stored form of either interface language. */
export const isNotSet = (value: string) => NOT_SET_TEXTS.has(value.trim());
const isSet = (value: string) => value.trim() !== '' && !isNotSet(value);

export const RECORDING_HOTKEY_DEFAULT = 'F11';
export const PASTE_DELAY_MAX_MS = 5000;
export const NOTICE_MS = 3000;

interface HotkeyItem {
  id: 'hotkey_recording' | 'hotkey_bubble';
  action: string;
  labelKey: string;
  descKey: string;
  fallback: string;
}

export const HOTKEY_ITEMS: readonly HotkeyItem[] = [
  {
    id: 'hotkey_recording',
    action: 'toggle_recording',
    labelKey: 'hotkeyRecordingLabel',
    descKey: 'hotkeyRecordingDesc',
    fallback: RECORDING_HOTKEY_DEFAULT,
  },
  { id: 'hotkey_bubble', action: 'toggle_bubble', labelKey: 'hotkeyBubbleLabel', descKey: 'hotkeyBubbleDesc', fallback: NOT_SET },
];

const PASTE_DELAYS: readonly { ms: number; key: string }[] = [
  { ms: 0, key: 'delayImmediate' },
  { ms: 500, key: 'delayFast' },
  { ms: 1000, key: 'delayRecommended' },
  { ms: 2000, key: 'delayStable' },
];

/** The paste delay typed into the field: its leading integer (blanks skipped, else 0), within 0 to 5000 ms. */
export function parsePasteDelay(text: string): number {
  const n = Number.parseInt(text, 10);
  if (!Number.isFinite(n)) return 0;
  return Math.min(PASTE_DELAY_MAX_MS, Math.max(0, n));
}

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

interface Notice {
  type: Extract<AlertType, 'success' | 'warning' | 'error'>;
  text: string;
}

interface EditDialog {
  item: HotkeyItem;
  current: string;
  captured: string;
}

const DESC: CSSProperties = { color: 'var(--text-secondary)', fontSize: 13, margin: '0 0 12px' };
const TERTIARY = 'var(--text-tertiary, var(--text-muted))';
const MONO = 'Consolas, "Courier New", monospace';

export function HotkeySettings() {
  const { t } = useTranslation();
  const tk = (key: string, values?: Record<string, unknown>) => t(`hotkeySettings.${key}`, values ?? {});
  const {
    settings,
    setEnableAutoPaste,
    setAutoPasteDelay,
    setEnableMicPreload,
    setEnableMuteSystemAudio,
    setEnableSoundFeedback,
    setSoundFeedbackStyle,
  } = useSettingsState();

  const [values, setValues] = useState<Record<string, string>>({});
  const [saving, setSaving] = useState(false);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [dialog, setDialog] = useState<EditDialog | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // One read after the other; both rows change together once the second one ends.
  useEffect(() => {
    void (async () => {
      const read: Record<string, string> = {};
      for (const item of HOTKEY_ITEMS) {
        let value = item.fallback;
        try {
          const stored = await invoke('get_setting', { key: item.id });
          if (typeof stored === 'string' && stored !== '') value = stored;
        } catch {
          // the default stands
        }
        read[item.id] = value;
      }
      if (alive.current) setValues(read);
    })();
  }, []);

  // A new notice replaces the shown one and starts the count again.
  useEffect(() => {
    if (!notice) return undefined;
    const timer = window.setTimeout(() => setNotice(null), NOTICE_MS);
    return () => window.clearTimeout(timer);
  }, [notice]);

  const valueOf = (item: HotkeyItem) => values[item.id] ?? item.fallback;
  const show = useCallback((type: Notice['type'], text: string) => {
    if (alive.current) setNotice({ type, text });
  }, []);

  const closeDialog = useCallback(() => setDialog(null), []);

  // While the dialog is open every key-down in the page is taken for it. The dialog's own Escape
  // handling sits on the document and so runs first.
  const dialogOpen = dialog !== null;
  useEffect(() => {
    if (!dialogOpen) return undefined;
    const onKeyDown = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      const shortcut = shortcutFromKeyPress(e);
      if (shortcut) setDialog((d) => (d ? { ...d, captured: shortcut } : d));
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [dialogOpen]);

  // Both rows may hold the same combination (the tab does not compare them); it is one
  // registration then, and letting go of one row's would silence the other's.
  const sharedWithOtherRow = (item: HotkeyItem, shortcut: string) =>
    HOTKEY_ITEMS.some((i) => i.id !== item.id && normaliseShortcut(valueOf(i)) === normaliseShortcut(shortcut));

  /**
   * Saves the captured combination. The new one is registered before the old one is let go, so a
   * refused combination (unknown, taken by another program, or the other row's) leaves the old
   * hotkey working; a failed store takes the new registration back for the same reason.
   */
  const confirm = async () => {
    if (!dialog) return;
    const { item, current, captured } = dialog;
    const candidate = captured || current;
    if (!isSet(candidate)) {
      show('warning', tk('pleaseEnterHotkey'));
      return;
    }
    setSaving(true);
    try {
      const unchanged = isSet(current) && normaliseShortcut(candidate) === normaliseShortcut(current);
      if (!unchanged) await invoke('register_hotkey', { shortcut: candidate, action: item.action });
      try {
        await invoke('set_setting', { key: item.id, value: candidate });
      } catch (err) {
        if (!unchanged) {
          await invoke('unregister_hotkey', { shortcut: candidate }).catch((e: unknown) =>
            console.warn('[HotkeySettings] 撤销新热键失败:', e),
          );
        }
        throw err;
      }
      if (!unchanged && isSet(current) && !sharedWithOtherRow(item, current)) {
        await invoke('unregister_hotkey', { shortcut: current }).catch((e: unknown) =>
          console.warn('[HotkeySettings] 注销旧热键失败:', e),
        );
      }
      if (alive.current) setValues((v) => ({ ...v, [item.id]: candidate }));
      show('success', tk('hotkeyUpdated', { key: candidate }));
      setDialog(null);
    } catch (err) {
      console.error('保存热键失败:', err);
      show('error', tk('saveFailed', { error: errorText(err) }));
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const clear = async () => {
    if (!dialog) return;
    const { item, current } = dialog;
    setSaving(true);
    try {
      if (isSet(current) && !sharedWithOtherRow(item, current)) {
        await invoke('unregister_hotkey', { shortcut: current }).catch((e: unknown) =>
          console.warn('[HotkeySettings] 注销热键失败:', e),
        );
      }
      await invoke('set_setting', { key: item.id, value: NOT_SET });
      if (alive.current) setValues((v) => ({ ...v, [item.id]: NOT_SET }));
      show('success', tk('hotkeyCleared'));
      setDialog(null);
    } catch (err) {
      console.error('清除热键失败:', err);
      show('error', tk('clearFailed', { error: errorText(err) }));
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const shownValue = (value: string) => (isSet(value) ? value : tk('notSet'));
  const autoPasteOn = settings.enableAutoPaste;
  const soundOn = settings.enableSoundFeedback;
  const style = settings.soundFeedbackStyle;

  return (
    <div data-testid="hotkey-settings" style={{ display: 'flex', flexDirection: 'column', gap: 16 }}>
      <Card title={tk('globalHotkeys')}>
        <p style={DESC}>
          {tk('globalHotkeysDesc')}
          <br />
          <strong>{tk('note')}：</strong>
          {tk('globalHotkeysNote')}
        </p>
        {notice && (
          <div data-testid="hotkey-notice" data-type={notice.type} style={{ marginBottom: 12 }}>
            <Alert type={notice.type}>{notice.text}</Alert>
          </div>
        )}
        <div style={{ display: 'flex', flexDirection: 'column', gap: 8, marginBottom: 12 }}>
          {HOTKEY_ITEMS.map((item) => {
            const value = valueOf(item);
            return (
              <div
                key={item.id}
                data-hotkey-row={item.id}
                style={{
                  display: 'flex',
                  alignItems: 'center',
                  justifyContent: 'space-between',
                  gap: 12,
                  padding: '12px 14px',
                  borderRadius: 8,
                  background: 'var(--bg-secondary)',
                }}
              >
                <div>
                  <div style={{ color: 'var(--text-primary)', fontWeight: 500 }}>{tk(item.labelKey)}</div>
                  <div style={{ color: TERTIARY, fontSize: 12 }}>{tk(item.descKey)}</div>
                </div>
                <div style={{ display: 'flex', alignItems: 'center', gap: 8, flexShrink: 0 }}>
                  <code
                    data-testid="hotkey-value"
                    style={{
                      fontFamily: MONO,
                      fontSize: 13,
                      padding: '4px 8px',
                      borderRadius: 6,
                      background: 'var(--theme-container-bg)',
                      border: '1px solid var(--border)',
                      color: isSet(value) ? 'var(--text-secondary)' : TERTIARY,
                    }}
                  >
                    {shownValue(value)}
                  </code>
                  <Button size="small" onClick={() => setDialog({ item, current: value, captured: '' })}>
                    {t('common.edit')}
                  </Button>
                </div>
              </div>
            );
          })}
        </div>
        <Alert type="info">{tk('globalHotkeysTip')}</Alert>
      </Card>

      <Card title={tk('autoPaste')}>
        <p style={DESC}>{tk('autoPasteDesc')}</p>
        <div style={{ marginBottom: 12 }}>
          <Switch checked={autoPasteOn} onChange={setEnableAutoPaste} label={tk('enableAutoPaste')} />
        </div>
        <div style={{ opacity: autoPasteOn ? 1 : 0.5, marginBottom: 12 }}>
          <div style={{ fontSize: 12, color: 'var(--text-secondary)', marginBottom: 8 }}>{tk('autoPasteDelayDesc')}</div>
          <div style={{ display: 'flex', alignItems: 'center', flexWrap: 'wrap', gap: 8 }}>
            <NeuInput
              data-testid="paste-delay"
              value={String(settings.autoPasteDelay)}
              onChange={(text) => setAutoPasteDelay(parsePasteDelay(text))}
              disabled={!autoPasteOn}
              style={{ width: 80 }}
            />
            <span style={{ color: 'var(--text-secondary)', fontSize: 13 }}>{tk('milliseconds')}</span>
            {PASTE_DELAYS.map((d) => (
              <Switch
                key={d.ms}
                size="small"
                checked={settings.autoPasteDelay === d.ms}
                onChange={() => setAutoPasteDelay(d.ms)}
                disabled={!autoPasteOn}
                label={tk(d.key)}
              />
            ))}
          </div>
        </div>
        <Alert type="info">
          {autoPasteOn ? tk('autoPasteOnMsg', { delay: settings.autoPasteDelay }) : tk('autoPasteOffMsg')}
        </Alert>
      </Card>

      <Card title={tk('recordingSpeed')}>
        <p style={DESC}>{tk('recordingSpeedDesc')}</p>
        <div style={{ marginBottom: 12 }}>
          <Switch checked={settings.enableMicPreload} onChange={setEnableMicPreload} label={tk('micPreload')} />
        </div>
        {settings.enableMicPreload ? (
          <Alert type="success">{tk('micPreloadOnMsg')}</Alert>
        ) : (
          <Alert type="warning">{tk('micPreloadOffMsg')}</Alert>
        )}
      </Card>

      {/* Muting other programs is done by the desktop program's core; a plain browser cannot. */}
      {isInShell() && (
        <Card title={tk('muteSystemAudio')}>
          <p style={DESC}>{tk('muteSystemAudioDesc')}</p>
          <div data-testid="mute-switch" style={{ marginBottom: 12 }}>
            <Switch
              checked={settings.enableMuteSystemAudio}
              onChange={setEnableMuteSystemAudio}
              label={tk('muteSystemAudioLabel')}
            />
          </div>
          {settings.enableMuteSystemAudio ? (
            <Alert type="info">{tk('muteOnMsg')}</Alert>
          ) : (
            <Alert type="warning">{tk('muteOffMsg')}</Alert>
          )}
        </Card>
      )}

      <Card title={tk('soundFeedback')}>
        <p style={DESC}>{tk('soundFeedbackDesc')}</p>
        <div style={{ marginBottom: 12 }}>
          <Switch checked={soundOn} onChange={setEnableSoundFeedback} label={tk('enableSoundFeedback')} />
        </div>
        {soundOn && (
          <div style={{ marginBottom: 12 }}>
            <div style={{ fontSize: 13, color: 'var(--text-secondary)', marginBottom: 8 }}>{tk('soundStyle')}</div>
            <div role="listbox" style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(200px, 1fr))', gap: 8 }}>
              {SOUND_STYLES.map((s) => (
                <OptionCard
                  key={s.id}
                  selected={style === s.id}
                  onClick={() => setSoundFeedbackStyle(s.id)}
                  title={tk(`soundStyle_${s.id}`)}
                  description={tk(`soundStyleDesc_${s.id}`)}
                />
              ))}
            </div>
            <div style={{ display: 'flex', gap: 8, marginTop: 12 }}>
              <Button size="small" onClick={() => void playStartSound(style)}>
                {tk('previewStart')}
              </Button>
              <Button size="small" onClick={() => void playStopSound(style)}>
                {tk('previewStop')}
              </Button>
            </div>
          </div>
        )}
        <Alert type="info">{soundOn ? tk('soundOnMsg', { style: tk(`soundStyle_${style}`) }) : tk('soundOffMsg')}</Alert>
      </Card>

      <PortalModal
        open={dialogOpen}
        onClose={closeDialog}
        title={dialog ? tk('editHotkeyTitle', { label: tk(dialog.item.labelKey) }) : ''}
      >
        {dialog && (
          <div data-testid="hotkey-dialog">
            <p style={{ ...DESC, fontSize: 14 }}>{tk('editHotkeyPrompt')}</p>
            <div style={{ fontSize: 12, color: 'var(--text-secondary)', marginBottom: 4 }}>{tk('currentHotkey')}</div>
            <div style={{ fontFamily: MONO, fontSize: 14, marginBottom: 16, color: 'var(--text-primary)' }}>
              {dialog.current ? shownValue(dialog.current) : tk('notSet')}
            </div>
            <div style={{ fontSize: 12, color: 'var(--text-secondary)', marginBottom: 4 }}>{tk('newHotkey')}</div>
            <div
              data-testid="hotkey-capture"
              style={{
                fontFamily: MONO,
                fontSize: 24,
                textAlign: 'center',
                padding: 20,
                borderRadius: 8,
                marginBottom: 16,
                border: `2px dashed ${dialog.captured ? 'var(--success)' : 'var(--border)'}`,
                color: dialog.captured ? 'var(--success)' : 'var(--text-muted)',
                transition: 'all 0.2s',
              }}
            >
              {dialog.captured || tk('waitingInput')}
            </div>
            <Alert type="info">{tk('editHotkeyNote')}</Alert>
            {/* The tab's own notice sits under the dialog's mask; a refusal is shown here too. */}
            {notice && notice.type !== 'success' && (
              <div data-testid="hotkey-dialog-notice" style={{ marginTop: 12 }}>
                <Alert type={notice.type}>{notice.text}</Alert>
              </div>
            )}
            <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginTop: 16 }}>
              <Button size="small" variant="danger" disabled={saving || isNotSet(dialog.current)} onClick={() => void clear()}>
                {tk('clearHotkey')}
              </Button>
              <div style={{ flex: 1 }} />
              <Button size="small" onClick={closeDialog}>
                {t('common.cancel')}
              </Button>
              <Button
                size="small"
                variant="primary"
                disabled={saving || (!dialog.captured && isNotSet(dialog.current))}
                onClick={() => void confirm()}
              >
                {saving ? t('common.loading') : t('common.confirm')}
              </Button>
            </div>
          </div>
        )}
      </PortalModal>
    </div>
  );
}

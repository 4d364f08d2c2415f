import { useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Card } from '../components';
import { AsrLanguagePicker } from '../components/AsrLanguagePicker';
import { AUTO_LANGUAGE_CODE, asrLanguageDisplayName, findAsrLanguage } from '../components/asrLanguages';
import { useSettingsState } from '../../shell/settings/SettingsProvider';
import { AppEvents, eventBus } from '../../shell/eventBus';
import { flagUrl } from '../../shell/flags';

export interface QuickAsrLanguage {
  code: string;
  i18nKey: string;
  flagCode: string;
}

/** The recognition languages offered as one-click chips, in their order. */
export const QUICK_ASR_LANGUAGES: readonly QuickAsrLanguage[] = [
  { code: 'auto', i18nKey: 'asrLanguages.auto', flagCode: '' },
  { code: 'zh', i18nKey: 'asrLanguages.zh', flagCode: 'cn' },
  { code: 'en', i18nKey: 'asrLanguages.en', flagCode: 'us' },
  { code: 'ja', i18nKey: 'asrLanguages.ja', flagCode: 'jp' },
  { code: 'ko', i18nKey: 'asrLanguages.ko', flagCode: 'kr' },
  { code: 'yue', i18nKey: 'asrLanguages.yue', flagCode: 'hk' },
];

const COLUMN: CSSProperties = { display: 'flex', flexDirection: 'column', gap: 16 };
const PANEL: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  gap: 14,
  padding: '14px 16px',
  borderRadius: 12,
  background: 'var(--neu-bg)',
  boxShadow: 'inset 2px 2px 5px var(--neu-shadow-dark), inset -2px -2px 5px var(--neu-shadow-light)',
};
const FLAG_IMG: CSSProperties = { objectFit: 'cover', borderRadius: 3, boxShadow: '0 1px 3px rgba(0,0,0,0.2)', flexShrink: 0 };
const NOTE: CSSProperties = {
  marginTop: 14,
  padding: '10px 12px',
  borderRadius: 8,
  fontSize: 12,
  lineHeight: 1.7,
  color: 'var(--text-secondary)',
  background: 'var(--bg-secondary, var(--neu-bg))',
  borderLeft: '3px solid var(--accent)',
};

function Flag({ code, width, height, alt }: { code: string; width: number; height: number; alt: string }) {
  const url = flagUrl(code);
  if (url) return <img src={url} alt={alt} width={width} height={height} style={FLAG_IMG} />;
  return (
    <span
      aria-hidden="true"
      style={{ width, height, flexShrink: 0, display: 'inline-flex', alignItems: 'center', justifyContent: 'center', fontSize: height * 0.8 }}
    >
      🌐
    </span>
  );
}

function chipStyle(selected: boolean): CSSProperties {
  return {
    display: 'inline-flex',
    alignItems: 'center',
    gap: 6,
    padding: '6px 14px',
    borderRadius: 999,
    fontSize: 13,
    fontFamily: 'inherit',
    cursor: 'pointer',
    transition: 'all 0.2s ease',
    border: `1px solid ${selected ? 'var(--accent)' : 'transparent'}`,
    background: selected ? 'var(--switch-active-bg)' : 'var(--switch-bg)',
    color: selected ? 'var(--switch-active-text)' : 'var(--switch-text)',
    boxShadow: selected ? 'var(--switch-active-shadow)' : 'var(--switch-shadow)',
    fontWeight: selected ? 700 : 500,
  };
}

function UsageTile({ caption, color }: { caption: string; color: string }) {
  return (
    <div style={{ flex: 1, minWidth: 0, textAlign: 'center', padding: '14px 8px', borderRadius: 10, background: 'var(--neu-bg)' }}>
      <div style={{ fontSize: 24, fontWeight: 700, color }}>--</div>
      <div style={{ marginTop: 4, fontSize: 12, color: 'var(--text-muted)' }}>{caption}</div>
    </div>
  );
}

/** The settings tab of the recognition language and the account's usage. */
export function ProfileSettings() {
  const { t } = useTranslation();
  const { settings, setAsrLanguage } = useSettingsState();
  const [pickerOpen, setPickerOpen] = useState(false);
  const code = settings.asrLanguage;
  const row = findAsrLanguage(code);
  // A code the list does not know is still sent as it is, so it is shown as it is.
  const name = row ? asrLanguageDisplayName(row) : code.trim() !== '' ? code : t('language.auto');

  const choose = (next: string) => {
    setAsrLanguage(next);
    // Also when nothing changed: the listener re-reads the server's model either way.
    eventBus.emit(AppEvents.ASR_MODEL_SWITCHED);
  };

  return (
    <div style={COLUMN} data-testid="profile-settings">
      <Card title={t('profileSettings.asrLanguage')} subtitle={t('profileSettings.asrLanguageDesc')}>
        <div style={PANEL} data-testid="asr-current">
          <Flag code={row?.flagCode ?? ''} width={32} height={24} alt={name} />
          <div style={{ flex: 1, minWidth: 0 }}>
            <div data-testid="asr-current-name" style={{ fontSize: 15, fontWeight: 600, color: 'var(--theme-text, #1e293b)' }}>
              {name}
            </div>
            <div data-testid="asr-current-line" style={{ marginTop: 2, fontSize: 12, color: 'var(--text-muted)', overflowWrap: 'anywhere' }}>
              {code === AUTO_LANGUAGE_CODE ? t('profileSettings.autoDetectDesc') : `${t('profileSettings.langCode')}: ${code}`}
            </div>
          </div>
          <Button size="small" variant="primary" onClick={() => setPickerOpen(true)}>
            {t('profileSettings.changeLanguage')}
          </Button>
        </div>

        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 10, marginTop: 14 }} data-testid="asr-quick">
          {QUICK_ASR_LANGUAGES.map((q) => {
            const selected = q.code === code;
            const label = t(q.i18nKey);
            return (
              <button
                key={q.code}
                type="button"
                data-language={q.code}
                aria-pressed={selected}
                style={chipStyle(selected)}
                onClick={() => choose(q.code)}
              >
                <Flag code={q.flagCode} width={18} height={13} alt="" />
                {label}
              </button>
            );
          })}
        </div>

        <div style={NOTE}>{t('profileSettings.tip')}</div>

        {pickerOpen && <AsrLanguagePicker value={code} onChange={choose} onClose={() => setPickerOpen(false)} />}
      </Card>

      <Card title={t('profileSettings.usageStats')} subtitle={t('profileSettings.usageStatsDesc')}>
        <div style={{ display: 'flex', gap: 12 }} data-testid="usage-tiles">
          <UsageTile caption={t('profileSettings.totalDuration')} color="var(--accent)" />
          <UsageTile caption={t('profileSettings.charCount')} color="var(--success)" />
          <UsageTile caption={t('profileSettings.transcribeCount')} color="var(--warning, #f59e0b)" />
        </div>
        <div style={{ marginTop: 12, textAlign: 'center', fontSize: 12, color: 'var(--text-muted)' }}>{t('profileSettings.loginForStats')}</div>
      </Card>
    </div>
  );
}

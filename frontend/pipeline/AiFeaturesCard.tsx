import { useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { Alert, Button, Card, CustomLanguageDialog, Switch, TranslateLanguagePicker } from '../pages/components';
import { LineIcon } from '../shell/frame/icons';
import { useSettingsState } from '../shell/settings/SettingsProvider';

const HINT: CSSProperties = { color: 'var(--text-secondary)', fontSize: 13, margin: '0 0 12px' };
const LABEL: CSSProperties = { fontSize: 14, fontWeight: 500, color: 'var(--text-primary)', marginBottom: 8 };
const NOTE: CSSProperties = { fontSize: 12, color: 'var(--text-muted)', margin: '8px 0 0' };
const LABEL_ROW: CSSProperties = { display: 'inline-flex', alignItems: 'center', gap: 6 };

const BotIcon = () => (
  <LineIcon size={16}>
    <rect x="4" y="8" width="16" height="12" rx="2" />
    <path d="M12 8V4H9" />
    <path d="M2 14h2M20 14h2M9 13v2M15 13v2" />
  </LineIcon>
);

const LanguagesIcon = () => (
  <LineIcon size={16}>
    <path d="m5 8 6 6" />
    <path d="m4 14 6-6 2-3" />
    <path d="M2 5h12" />
    <path d="M7 2h1" />
    <path d="m22 22-5-10-5 10" />
    <path d="M14 18h6" />
  </LineIcon>
);

function dimmedWhen(off: boolean): CSSProperties {
  return { opacity: off ? 0.6 : 1, marginTop: 16 };
}

/**
 * The AI features of dictation: optimisation, translation and its target, where the processing
 * runs, and bilingual copy. Everything here is an application setting, changed at once.
 */
export function AiFeaturesCard() {
  const { t } = useTranslation();
  const { settings, setEnableAIOptimize, setEnableTranslate, setTranslateTarget, setAiProcessMode, setShowBilingual } =
    useSettingsState();
  // The language picker or the custom language dialog, mounted only while open so each opening starts afresh.
  const [dialog, setDialog] = useState<'none' | 'picker' | 'custom'>('none');
  const closeDialog = () => setDialog('none');
  const optimize = settings.enableAIOptimize;
  const translate = settings.enableTranslate;
  const anyOn = optimize || translate;
  const cloud = settings.aiProcessMode === 'cloud';
  const target = settings.translateTarget;

  let statusLine = `${t('llmSettings.currentStatus')}: ${t(optimize ? 'llmSettings.aiOptimizeOn' : 'llmSettings.aiOptimizeOff')}`;
  if (translate) statusLine += `, ${t('llmSettings.translateTargetLabel')}: ${target || t('llmSettings.notSet')}`;
  if (anyOn) statusLine += `, ${t('llmSettings.processMode')}: ${t(cloud ? 'llmSettings.cloud' : 'llmSettings.local')}`;

  return (
    <Card title={t('llmSettings.aiFeatures')}>
      <p style={HINT}>{t('llmSettings.aiFeaturesDesc')}</p>
      <div style={{ display: 'flex', gap: 12, flexWrap: 'wrap' }} data-testid="ai-switches">
        {/* Translation needs the optimisation step, so the switch shows on while translating. */}
        <Switch
          checked={anyOn}
          onChange={setEnableAIOptimize}
          label={
            <span style={LABEL_ROW}>
              <BotIcon />
              {t('llmSettings.aiOptimize')}
              {translate && !optimize && (
                <small style={{ color: 'var(--text-muted)', fontSize: 11 }}>({t('llmSettings.translateRequired')})</small>
              )}
            </span>
          }
        />
        <Switch
          checked={translate}
          onChange={setEnableTranslate}
          label={
            <span style={LABEL_ROW}>
              <LanguagesIcon />
              {t('llmSettings.translate')}
            </span>
          }
        />
      </div>

      {anyOn && (
        <div
          data-testid="ai-process-mode"
          style={{ marginTop: 16, padding: 12, borderRadius: 8, border: '1px solid var(--border)' }}
        >
          <div style={LABEL}>{t('llmSettings.aiProcessMode')}</div>
          <div style={{ display: 'flex', gap: 12, flexWrap: 'wrap' }}>
            <Switch checked={cloud} onChange={() => setAiProcessMode('cloud')} label={`☁️ ${t('llmSettings.cloudProcess')}`} size="small" />
            <Switch
              checked={settings.aiProcessMode === 'local'}
              onChange={() => setAiProcessMode('local')}
              label={`💻 ${t('llmSettings.localProcess')}`}
              size="small"
            />
          </div>
          <p style={NOTE}>{t(cloud ? 'llmSettings.cloudProcessDesc' : 'llmSettings.localProcessDesc')}</p>
        </div>
      )}

      <div style={dimmedWhen(!translate)} data-testid="translate-target">
        <div style={LABEL}>{t('llmSettings.translateTarget')}</div>
        <div style={{ display: 'flex', gap: 8, alignItems: 'center', flexWrap: 'wrap' }}>
          <div
            style={{
              minWidth: 120,
              padding: '8px 12px',
              borderRadius: 8,
              border: '1px solid var(--border)',
              color: target ? 'var(--text-primary)' : 'var(--text-muted)',
              fontSize: 14,
            }}
            data-testid="translate-target-value"
          >
            {target || t('llmSettings.selectLanguage')}
          </div>
          <Button size="small" disabled={!translate} onClick={() => setDialog('picker')}>
            {t('llmSettings.selectLanguageBtn')}
          </Button>
          <Button size="small" disabled={!translate} onClick={() => setDialog('custom')}>
            {t('llmSettings.custom')}
          </Button>
        </div>
        <p style={NOTE}>💡 {t('llmSettings.languageSelectTip')}</p>
      </div>

      <div style={dimmedWhen(!translate)} data-testid="bilingual-copy">
        <div style={LABEL}>{t('llmSettings.bilingualCopy')}</div>
        <Switch
          checked={settings.showBilingual}
          onChange={setShowBilingual}
          disabled={!translate}
          label={t('llmSettings.bilingualCopyLabel')}
          size="small"
        />
        <p style={NOTE}>{t('llmSettings.bilingualCopyDesc')}</p>
      </div>

      <div style={{ marginTop: 16 }} data-testid="ai-status">
        <Alert type="info">{statusLine}</Alert>
      </div>

      {dialog === 'picker' && <TranslateLanguagePicker value={target} onChange={setTranslateTarget} onClose={closeDialog} />}
      {dialog === 'custom' && <CustomLanguageDialog value={target} onChange={setTranslateTarget} onClose={closeDialog} />}
    </Card>
  );
}

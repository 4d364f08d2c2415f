import type { CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import styled, { css } from 'styled-components';
import { Alert, Button, Card } from '../components';
import { TranscriptCard } from '../components/TranscriptCard';
import { useSettingsState } from '../../shell/settings/SettingsProvider';
import { useStyleState } from '../../shell/settings/StyleProvider';
import { STYLE_EXAMPLES, STYLE_PRESETS, WORK_PRESET, WORK_TEMPLATES, isPresetAvailable, previewKey } from './stylePresets';

const COLUMN: CSSProperties = { display: 'flex', flexDirection: 'column', gap: 16 };

const PresetCard = styled.button<{ $selected: boolean; $available: boolean }>`
  position: relative;
  width: 180px;
  flex-shrink: 0;
  /* A card stretched to its row's height keeps its text at the top. */
  display: flex;
  flex-direction: column;
  justify-content: flex-start;
  padding: 14px 16px;
  border-radius: 12px;
  text-align: left;
  font-family: inherit;
  color: var(--text-primary);
  transition: all 0.2s ease;
  ${(p) =>
    p.$selected
      ? css`
          background: var(--bg-tertiary);
          border: 2px solid var(--accent);
          box-shadow: 0 4px 12px var(--accent-light);
        `
      : css`
          background: var(--neu-bg);
          border: 1px solid var(--border);
          box-shadow: var(--neu-shadow);
        `}
  ${(p) =>
    p.$available
      ? css`
          cursor: pointer;
          &:hover {
            transform: translateY(-2px);
            box-shadow: 0 6px 16px rgba(0, 0, 0, 0.08);
          }
        `
      : css`
          cursor: not-allowed;
          opacity: 0.55;
        `}
`;

const CheckMark = styled.span`
  position: absolute;
  top: -6px;
  right: -6px;
  width: 20px;
  height: 20px;
  border-radius: 50%;
  background: var(--accent);
  color: #ffffff;
  font-size: 12px;
  font-weight: 600;
  display: flex;
  align-items: center;
  justify-content: center;
`;

/** The writing-style page: the presets, the work templates and two worked previews. */
export function StylePage() {
  const { t } = useTranslation();
  const { aiActive } = useSettingsState();
  const { style, setPreset, setWorkTemplate } = useStyleState();
  const { preset, workTemplate } = style;

  const current = STYLE_PRESETS.find((p) => p.id === preset);
  const template = WORK_TEMPLATES.find((w) => w.id === workTemplate);
  const currentLine =
    `${t('stylePage.currentStyle')}: ${current ? t(current.labelKey) : ''}` +
    (preset === WORK_PRESET ? ` / ${template ? t(template.labelKey) : ''}` : '');

  return (
    <div style={COLUMN} data-testid="style-page">
      <Card title={t('stylePage.usageScene')}>
        <Alert type="info">{t('stylePage.sceneInfo')}</Alert>
        {aiActive && (
          <div style={{ marginTop: 10 }}>
            <Alert type="warning">{t('stylePage.aiTakeoverWarning')}</Alert>
          </div>
        )}
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8, marginTop: 12 }} data-testid="style-presets">
          {STYLE_PRESETS.map((p) => {
            const available = isPresetAvailable(p.id, aiActive);
            const selected = p.id === preset;
            return (
              <PresetCard
                key={p.id}
                type="button"
                data-preset={p.id}
                aria-pressed={selected}
                aria-disabled={!available}
                $selected={selected}
                $available={available}
                onClick={() => {
                  if (available) setPreset(p.id);
                }}
              >
                {selected && <CheckMark aria-hidden="true">✓</CheckMark>}
                <div style={{ display: 'flex', alignItems: 'baseline', gap: 2 }}>
                  <span style={{ fontSize: 17, fontWeight: 700 }}>{t(p.labelKey)}</span>
                  <span style={{ fontSize: 13, fontWeight: 400, color: 'var(--text-muted)' }}>{t('stylePage.mode')}</span>
                </div>
                {!available && <div style={{ fontSize: 11, color: 'var(--warning)', marginTop: 2 }}>{t('stylePage.requiresAI')}</div>}
                <div style={{ fontSize: 12, color: 'var(--text-muted)', lineHeight: 1.5, marginTop: 6 }}>{t(p.descKey)}</div>
              </PresetCard>
            );
          })}
        </div>
      </Card>

      <Card title={t('stylePage.preview')}>
        <div style={{ fontSize: 12, color: 'var(--text-muted)', lineHeight: 1.5, marginBottom: 10 }} data-testid="style-current">
          {currentLine}
        </div>
        {preset === WORK_PRESET &&
          (aiActive ? (
            <div style={{ display: 'flex', flexWrap: 'wrap', gap: 10, marginBottom: 12 }} data-testid="work-templates">
              {WORK_TEMPLATES.map((w) => (
                <Button key={w.id} size="small" variant={w.id === workTemplate ? 'primary' : 'default'} onClick={() => setWorkTemplate(w.id)}>
                  {t(w.labelKey)}
                </Button>
              ))}
            </div>
          ) : (
            <div style={{ marginBottom: 12 }}>
              <Alert type="warning">{t('stylePage.workModeRequiresAI')}</Alert>
            </div>
          ))}
        <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }} data-testid="style-previews">
          {STYLE_EXAMPLES.map((ex) => (
            <TranscriptCard
              key={ex.nameKey}
              title={t(ex.nameKey)}
              content={t(previewKey(ex, preset, workTemplate))}
              originalText={t(ex.inputKey)}
              statusColor={preset === 'standard' ? '#3b82f6' : '#10b981'}
              showDelete={false}
            />
          ))}
        </div>
      </Card>
    </div>
  );
}

import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import styled from 'styled-components';

export interface FileOptionsBarProps {
  enableAIOptimize: boolean;
  onAIOptimizeChange: (on: boolean) => void;
  enableTranslate: boolean;
  onTranslateChange: (on: boolean) => void;
  translateTarget: string;
  onShowLangSelector: () => void;
  enableTimestamps: boolean;
  onTimestampsChange: (on: boolean) => void;
}

const Row = styled.div`
  display: flex;
  flex-wrap: wrap;
  align-items: center;
  gap: 12px;
`;

const chip = `
  display: inline-flex;
  align-items: center;
  gap: 6px;
  padding: 6px 12px;
  border-radius: 8px;
  background: var(--neu-bg);
  box-shadow: var(--neu-shadow);
  color: var(--text-primary);
  font-size: 13px;
  font-family: var(--font-family);
  white-space: nowrap;
`;

const ChipLabel = styled.label`
  ${chip}
  cursor: pointer;
  input {
    width: 16px;
    height: 16px;
    margin: 0;
    accent-color: var(--accent);
    cursor: pointer;
  }
`;

const ChipButton = styled.button`
  ${chip}
  border: none;
  cursor: pointer;
`;

function Check({ checked, onChange, children, name }: { checked: boolean; onChange: (on: boolean) => void; children: ReactNode; name: string }) {
  return (
    <ChipLabel data-option={name}>
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      {children}
    </ChipLabel>
  );
}

/** The switches of a run: AI optimisation, translation (with its target) and timestamps. */
export function FileOptionsBar(p: FileOptionsBarProps) {
  const { t } = useTranslation();
  return (
    <Row data-testid="file-options">
      <Check name="aiOptimize" checked={p.enableAIOptimize} onChange={p.onAIOptimizeChange}>
        {t('fileTranscribe.aiOptimize')}
      </Check>
      <Check name="translate" checked={p.enableTranslate} onChange={p.onTranslateChange}>
        {t('fileTranscribe.translate')}
      </Check>
      {p.enableTranslate && (
        <ChipButton type="button" data-testid="translate-target" title={t('fileTranscribe.translateTo')} onClick={p.onShowLangSelector}>
          <span style={{ fontSize: 13 }}>{p.translateTarget}</span>
          <span style={{ fontSize: 10, color: 'var(--text-muted)' }}>▼</span>
        </ChipButton>
      )}
      <Check name="timestamps" checked={p.enableTimestamps} onChange={p.onTimestampsChange}>
        {t('fileTranscribe.timestamps')}
      </Check>
    </Row>
  );
}

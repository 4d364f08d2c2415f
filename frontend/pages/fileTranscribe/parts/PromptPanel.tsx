import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import styled from 'styled-components';
import { HotwordsEditor } from '../../components';

export interface PromptPanelProps {
  keywords: string;
  onKeywordsChange: (text: string) => void;
  useGlobalPrompt: boolean;
  onUseGlobalPromptChange: (on: boolean) => void;
  globalUserNotes: string;
  onGoToPromptSettings: () => void;
  onEnableAIOptimize: () => void;
}

export const KEYWORDS_MAX_LENGTH = 1000;

const Panel = styled.div`
  padding: 16px;
  border-radius: 12px;
  background: var(--neu-bg);
  box-shadow: var(--neu-shadow);
`;

const Header = styled.div`
  display: flex;
  align-items: center;
  justify-content: space-between;
  gap: 12px;
  cursor: pointer;
  user-select: none;
`;

const EditLink = styled.span`
  color: var(--accent);
  cursor: pointer;
  &:hover {
    text-decoration: underline;
  }
`;

/** The collapsed panel's summary: "(12字 · 全局提示词)", or nothing. */
export function promptSummary(keywords: string, useGlobalPrompt: boolean, globalUserNotes: string): string {
  const parts: string[] = [];
  if (keywords !== '') parts.push(`${keywords.length}字`);
  if (useGlobalPrompt && globalUserNotes !== '') parts.push('全局提示词');
  return parts.length > 0 ? `(${parts.join(' · ')})` : '';
}

/** Hotwords for the recognition and the switch that sends the enabled prompt notes along. */
export function PromptPanel(p: PromptPanelProps) {
  const { t } = useTranslation();
  const [expanded, setExpanded] = useState(false);
  const summary = expanded ? '' : promptSummary(p.keywords, p.useGlobalPrompt, p.globalUserNotes);
  return (
    <Panel data-testid="prompt-panel" data-expanded={expanded}>
      <Header onClick={() => setExpanded((e) => !e)}>
        <div style={{ display: 'flex', alignItems: 'baseline', gap: 8, minWidth: 0 }}>
          <span style={{ fontSize: 14, fontWeight: 500, color: 'var(--text-primary)' }}>🏷️ {t('promptPanel.keywords')}</span>
          {summary && (
            <span data-testid="prompt-summary" style={{ fontSize: 12, color: 'var(--text-muted)' }}>
              {summary}
            </span>
          )}
        </div>
        <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
          <label
            style={{ display: 'inline-flex', alignItems: 'center', gap: 6, fontSize: 12, color: 'var(--text-muted)', cursor: 'pointer' }}
            onClick={(e) => e.stopPropagation()}
          >
            <input
              type="checkbox"
              data-testid="global-prompt"
              checked={p.useGlobalPrompt}
              style={{ margin: 0, accentColor: 'var(--accent)', cursor: 'pointer' }}
              onChange={(e) => {
                p.onUseGlobalPromptChange(e.target.checked);
                if (e.target.checked) p.onEnableAIOptimize();
              }}
            />
            {t('promptPanel.globalPrompt')}
            {p.useGlobalPrompt && (
              <EditLink
                role="link"
                onClick={(e) => {
                  e.preventDefault();
                  p.onGoToPromptSettings();
                }}
              >
                {t('common.edit')}
              </EditLink>
            )}
          </label>
          <span style={{ fontSize: 12, color: 'var(--text-muted)' }}>{expanded ? '▲' : '▼'}</span>
        </div>
      </Header>
      {expanded && (
        <div style={{ marginTop: 12 }}>
          <HotwordsEditor
            value={p.keywords}
            onChange={p.onKeywordsChange}
            placeholder={t('promptPanel.keywordsPlaceholder')}
            height={100}
            maxLength={KEYWORDS_MAX_LENGTH}
            showHeader={false}
            showHints={false}
          />
          <div style={{ marginTop: 8, fontSize: 12, color: 'var(--text-muted)' }}>{t('promptPanel.keywordsHint')}</div>
        </div>
      )}
    </Panel>
  );
}

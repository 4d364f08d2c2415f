import type { ChangeEvent, ReactNode } from 'react';
import styled from 'styled-components';
import { useTranslation } from 'react-i18next';

export interface HotwordsEditorProps {
  value?: string;
  /** Receives every new text, already cut to `maxLength`. */
  onChange?: (text: string) => void;
  maxLength?: number;
  /** A number is pixels; a text is used as the height unchanged. */
  height?: number | string;
  placeholder?: string;
  onGoToIndustrySettings?: () => void;
  onGoToPromptSettings?: () => void;
  showHints?: boolean;
  showHeader?: boolean;
  title?: string;
}

export const DEFAULT_HOTWORDS_MAX_LENGTH = 500;

const Column = styled.div`
  display: flex;
  flex-direction: column;
  width: 100%;

  .hotwords-header {
    display: flex;
    align-items: center;
    justify-content: space-between;
    margin-bottom: 8px;
  }
  .hotwords-title {
    font-size: 13px;
    font-weight: 500;
    color: var(--text-primary);
  }
  .hotwords-tools {
    display: flex;
    align-items: center;
    gap: 8px;
  }
  .hotwords-counter {
    font-size: 11px;
    color: var(--text-muted);
  }
  .hotwords-counter.over {
    color: var(--error);
  }
  .hotwords-clear {
    font-size: 11px;
    color: var(--text-muted);
    background: var(--neu-secondary-bg);
    border: none;
    border-radius: 4px;
    padding: 2px 6px;
    cursor: pointer;
    font-family: var(--font-family);
    transition: all 0.15s ease;
  }
  .hotwords-clear:hover {
    color: var(--error);
    background: var(--error-light);
  }
  textarea {
    box-sizing: border-box;
    width: 100%;
    padding: 10px 12px;
    font-size: 13px;
    line-height: 1.5;
    font-family: var(--font-family);
    color: var(--text-primary);
    background: var(--neu-bg);
    border: none;
    border-radius: 10px;
    box-shadow: inset 2px 2px 5px var(--neu-shadow-dark), inset -2px -2px 5px var(--neu-shadow-light);
    resize: none;
    outline: none;
    transition: box-shadow 0.15s ease;
  }
  textarea:focus {
    box-shadow: inset 3px 3px 7px var(--neu-shadow-dark), inset -3px -3px 7px var(--neu-shadow-light);
    outline: 2px solid var(--accent-light);
  }
  textarea::placeholder {
    color: var(--text-muted);
  }
  .hotwords-hints {
    display: flex;
    flex-direction: column;
    gap: 4px;
    margin-top: 8px;
    font-size: 11px;
    line-height: 1.6;
    color: var(--text-muted);
  }
  .hotwords-link {
    color: var(--accent);
    text-decoration: underline;
    cursor: pointer;
  }
  .hotwords-link:hover {
    opacity: 0.8;
  }
`;

function Link({ onClick, children }: { onClick?: () => void; children: ReactNode }) {
  return (
    <span className="hotwords-link" role="link" tabIndex={0} onClick={() => onClick?.()} onKeyDown={(e) => e.key === 'Enter' && onClick?.()}>
      {children}
    </span>
  );
}

/** The hotwords text area with its counter, clear control and links; the caller keeps the text. */
export function HotwordsEditor({
  value = '',
  onChange,
  maxLength = DEFAULT_HOTWORDS_MAX_LENGTH,
  height = 110,
  placeholder,
  onGoToIndustrySettings,
  onGoToPromptSettings,
  showHints = true,
  showHeader = true,
  title,
}: HotwordsEditorProps) {
  const { t } = useTranslation();
  // Counted in UTF-16 code units, the way the counter shows it.
  const handleInput = (e: ChangeEvent<HTMLTextAreaElement>) => onChange?.(e.target.value.slice(0, maxLength));

  return (
    <Column className="hotwords-editor">
      {showHeader && (
        <div className="hotwords-header">
          <span className="hotwords-title">{title ?? t('keywords.title')}</span>
          <span className="hotwords-tools">
            <span className={value.length > maxLength ? 'hotwords-counter over' : 'hotwords-counter'} data-testid="hotwords-counter">
              {value.length}/{maxLength}
            </span>
            {value !== '' && (
              <button type="button" className="hotwords-clear" onClick={() => onChange?.('')}>
                {t('keywords.clear')}
              </button>
            )}
          </span>
        </div>
      )}
      {/* No maxLength attribute: a longer text handed in is shown whole until the next edit. */}
      <textarea
        value={value}
        onChange={handleInput}
        placeholder={placeholder ?? t('keywords.placeholder')}
        style={{ height: typeof height === 'number' ? `${height}px` : height }}
      />
      {showHints && (
        <div className="hotwords-hints">
          <div>
            {t('keywords.supportHint1')} <Link onClick={onGoToIndustrySettings}>{t('keywords.industryVocab')}</Link>
            {t('keywords.supportHint2')}
          </div>
          <div>
            {t('keywords.permanentHint1')} <Link onClick={onGoToPromptSettings}>{t('keywords.promptEnhance')}</Link>{' '}
            {t('keywords.permanentHint2')}
          </div>
        </div>
      )}
    </Column>
  );
}

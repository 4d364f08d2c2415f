import { useTranslation } from 'react-i18next';
import styled from 'styled-components';
import { flagUrl } from '../flags';

/** The recognition languages the sidebar button steps through, in order. */
export const LANGUAGE_CYCLE = ['auto', 'zh', 'en'] as const;

const FLAG_BY_LANGUAGE: Record<string, string> = {
  zh: 'cn',
  en: 'us',
  ja: 'jp',
  ko: 'kr',
  yue: 'hk',
  fr: 'fr',
  de: 'de',
  es: 'es',
  ru: 'ru',
};

export function flagCodeOf(languageCode: string): string | null {
  return FLAG_BY_LANGUAGE[languageCode] ?? null;
}

/** The code after `current` in the cycle; a code outside it goes to the first entry. */
export function nextLanguage(current: string): string {
  const i = (LANGUAGE_CYCLE as readonly string[]).indexOf(current);
  return LANGUAGE_CYCLE[(i + 1) % LANGUAGE_CYCLE.length]!;
}

const CycleButton = styled.button`
  width: 100%;
  display: flex;
  flex-direction: row;
  align-items: center;
  gap: 10px;
  padding: 8px 12px;
  margin-bottom: 12px;
  border-radius: 10px;
  background: var(--neu-bg);
  box-shadow:
    3px 3px 6px var(--neu-shadow-dark),
    -3px -3px 6px var(--neu-shadow-light);
  border: none;
  transition: all 0.2s;
  text-align: left;
  font-family: inherit;

  &:hover {
    box-shadow:
      2px 2px 4px var(--neu-shadow-dark),
      -2px -2px 4px var(--neu-shadow-light);
    transform: scale(0.98);
  }
`;

export interface LanguageCycleButtonProps {
  currentLanguageCode: string;
  currentLanguageName?: string;
  onLanguageChange?: (code: string) => void;
}

export function LanguageCycleButton({ currentLanguageCode, currentLanguageName, onLanguageChange }: LanguageCycleButtonProps) {
  const { t } = useTranslation();
  const name = currentLanguageName ?? t('language.auto');
  const flag = flagUrl(flagCodeOf(currentLanguageCode));
  const tooltip = `${t('language.clickToSwitch')} (${name})\n${[t('language.auto'), t('language.chinese'), t('language.english')].join(' → ')}`;

  return (
    <CycleButton
      type="button"
      title={tooltip}
      data-testid="language-cycle"
      onClick={() => onLanguageChange?.(nextLanguage(currentLanguageCode))}
    >
      {flag ? (
        <img
          src={flag}
          alt={name}
          width={28}
          height={20}
          style={{ objectFit: 'cover', borderRadius: 3, boxShadow: '0 1px 3px rgba(0,0,0,0.2)', flexShrink: 0 }}
        />
      ) : (
        <span
          data-testid="language-globe"
          style={{
            width: 28,
            height: 20,
            flexShrink: 0,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            fontSize: 16,
            background: 'var(--bg-secondary)',
            borderRadius: 3,
          }}
        >
          🌐
        </span>
      )}
      <span style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column' }}>
        <span style={{ fontSize: 13, fontWeight: 600, color: 'var(--theme-text, #1e293b)' }}>{name}</span>
        <span style={{ fontSize: 10, color: 'var(--text-muted)' }}>{t('language.clickToSwitch')}</span>
      </span>
      <span style={{ fontSize: 12, color: 'var(--text-muted)' }}>↻</span>
    </CycleButton>
  );
}

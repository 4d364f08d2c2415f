import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { LanguagePicker, type LanguagePickerTexts, type PickerItem } from './LanguagePicker';
import { ASR_LANGUAGES, AUTO_LANGUAGE_CODE, asrLanguageDisplayName, asrSearchFields, type AsrLanguage } from './asrLanguages';
import { LANGUAGE_REGIONS } from './languageRegions';

export interface AsrLanguagePickerProps {
  /** The current recognition language code. */
  value: string;
  onChange: (code: string) => void;
  onClose: () => void;
}

/** The languages on offer, automatic detection not counted. */
const LANGUAGE_COUNT = ASR_LANGUAGES.filter((l) => l.code !== AUTO_LANGUAGE_CODE).length;

const itemOf = (row: AsrLanguage): PickerItem => ({ value: row.code, label: asrLanguageDisplayName(row), flagCode: row.flagCode });

/** Chooses the language the speech recogniser expects, or automatic detection; hands back its code. */
export function AsrLanguagePicker({ value, onChange, onClose }: AsrLanguagePickerProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const texts = useMemo<LanguagePickerTexts>(
    () => ({
      title: t('asrSelector.title'),
      subtitle: t('asrSelector.subtitle', { count: LANGUAGE_COUNT }),
      searchPlaceholder: t('asrSelector.searchPlaceholder'),
      regions: {
        all: t('asrSelector.all'),
        ...Object.fromEntries(LANGUAGE_REGIONS.map((r) => [r, t(`asrSelector.region.${r}`)])),
      } as LanguagePickerTexts['regions'],
      empty: t('asrSelector.noMatch'),
      selected: t('asrSelector.selected'),
      notSelected: t('asrSelector.notSelected'),
      cancel: t('common.cancel'),
      confirm: t('asrSelector.confirm'),
    }),
    // Rebuilt only when the interface language changes.
    [t, language],
  );
  return (
    <LanguagePicker
      rows={ASR_LANGUAGES}
      searched={asrSearchFields}
      item={itemOf}
      texts={texts}
      value={value}
      onChange={onChange}
      onClose={onClose}
      testId="asr-picker"
    />
  );
}

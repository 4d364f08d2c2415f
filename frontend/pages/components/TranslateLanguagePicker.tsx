import { LanguagePicker, type LanguagePickerTexts, type PickerItem } from './LanguagePicker';
import { TRANSLATE_LANGUAGES, TRANSLATE_REGION_LABELS, translateSearchFields, type TranslateLanguage } from './translateLanguages';

export interface TranslateLanguagePickerProps {
  /** The current target: a row's name, a custom text, or empty. */
  value: string;
  onChange: (name: string) => void;
  onClose: () => void;
}

// The picker speaks Chinese whatever the interface language.
const TEXTS: LanguagePickerTexts = {
  title: '选择翻译目标语言',
  subtitle: `支持 ${TRANSLATE_LANGUAGES.length} 种语言，选择后将自动翻译转写结果`,
  searchPlaceholder: '搜索语言（中文/英文）...',
  regions: { all: '全部', ...TRANSLATE_REGION_LABELS },
  empty: (
    <>
      <div>没有找到匹配的语言</div>
      <div style={{ marginTop: 8, fontSize: 12, color: 'var(--text-muted)' }}>请使用“自定义输入”功能</div>
    </>
  ),
  selected: '已选择：',
  notSelected: '未选择',
  cancel: '取消',
  confirm: '确认选择',
};

const itemOf = (row: TranslateLanguage): PickerItem => ({ value: row.name, label: row.name, flagCode: row.flagCode });

/** Chooses the language transcripts are translated into; hands back its Chinese name. */
export function TranslateLanguagePicker({ value, onChange, onClose }: TranslateLanguagePickerProps) {
  return (
    <LanguagePicker
      rows={TRANSLATE_LANGUAGES}
      searched={translateSearchFields}
      item={itemOf}
      texts={TEXTS}
      value={value}
      onChange={onChange}
      onClose={onClose}
      testId="translate-picker"
    />
  );
}

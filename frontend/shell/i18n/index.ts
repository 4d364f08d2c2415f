import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import zhCN from './locales/zh-CN';
import enUS from './locales/en-US';

export const UI_LOCALE_KEY = 'sorvanel_ui_locale';

export interface UiLocale {
  code: 'zh-CN' | 'en-US';
  name: string;
  flag: string;
}

export const UI_LOCALES: readonly UiLocale[] = [
  { code: 'zh-CN', name: '简体中文', flag: 'cn' },
  { code: 'en-US', name: 'English', flag: 'us' },
];

export const DEFAULT_UI_LOCALE = 'zh-CN';

export const resources = {
  'zh-CN': { translation: zhCN },
  'en-US': { translation: enUS },
} as const;

/** The stored interface language when it is one of ours, otherwise Chinese. */
export function getSavedUiLocale(): string {
  let stored: string | null = null;
  try {
    stored = window.localStorage.getItem(UI_LOCALE_KEY);
  } catch {
    stored = null;
  }
  return UI_LOCALES.some((l) => l.code === stored) ? (stored as string) : DEFAULT_UI_LOCALE;
}

export const i18n = i18next.createInstance();

// Set up synchronously when the script is first evaluated, so the first render is already in the
// chosen language.
void i18n.use(initReactI18next).init({
  resources,
  lng: getSavedUiLocale(),
  fallbackLng: DEFAULT_UI_LOCALE,
  initAsync: false,
  // React escapes text when it renders it.
  interpolation: { escapeValue: false },
  returnNull: false,
  // One resource per language; the first key segment is our namespace, and no key holds a colon.
  nsSeparator: false,
});

export function getUiLocale(): string {
  return i18n.language;
}

/** Switches every text on screen at once and remembers the choice for the next start. */
export function changeUiLocale(code: string): void {
  void i18n.changeLanguage(code);
  try {
    window.localStorage.setItem(UI_LOCALE_KEY, code);
  } catch (err) {
    console.error('[i18n] 保存界面语言失败:', err);
  }
}

export default i18n;

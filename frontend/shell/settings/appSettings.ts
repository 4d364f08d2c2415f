import { DEFAULT_SOUND_STYLE } from '../../pipeline/audioFeedback';
import { isStringArray, mergeOverDefaults } from '../storage';
import { installedFontStack } from './installedFonts';

export const APP_SETTINGS_KEY = 'sorvanel_app_settings';
export const STYLE_SETTINGS_KEY = 'sorvanel_style_settings';

export type FontPresetId = 'yahei' | 'songti' | 'kaiti' | 'segoe' | 'consolas';

export interface FontPreset {
  id: FontPresetId;
  fontFamily: string;
}

export const FONT_PRESETS: readonly FontPreset[] = [
  { id: 'yahei', fontFamily: '"Microsoft YaHei", "微软雅黑", sans-serif' },
  { id: 'songti', fontFamily: 'SimSun, "宋体", serif' },
  { id: 'kaiti', fontFamily: 'KaiTi, "楷体", serif' },
  { id: 'segoe', fontFamily: '"Segoe UI", Arial, sans-serif' },
  { id: 'consolas', fontFamily: 'Consolas, "Courier New", monospace' },
];

/** The font stack of a preset id; an id outside the table gives the yahei stack. */
export function fontFamilyOf(id: string): string {
  return (FONT_PRESETS.find((p) => p.id === id) ?? FONT_PRESETS[0]!).fontFamily;
}

/** Puts the preset's stack on the document, without the families this machine lacks. */
export function applyFontPreset(id: string): void {
  document.documentElement.style.setProperty('--font-family', installedFontStack(fontFamilyOf(id)));
}

export interface AppSettings {
  fontPreset: string;
  enableAIOptimize: boolean;
  enableTranslate: boolean;
  translateTarget: string;
  translateHistory: string[];
  aiProcessMode: string;
  showBilingual: boolean;
  asrLanguage: string;
  enablePunctuation: boolean;
  enableNumberNormalize: boolean;
  enablePercentNormalize: boolean;
  enableAutoPaste: boolean;
  autoPasteDelay: number;
  enableMicPreload: boolean;
  enableStreamMode: boolean;
  enableMuteSystemAudio: boolean;
  showTokenInHistory: boolean;
  saveAudioSegments: boolean;
  enableSoundFeedback: boolean;
  soundFeedbackStyle: string;
}

export const DEFAULT_APP_SETTINGS: Readonly<AppSettings> = Object.freeze({
  fontPreset: 'yahei',
  enableAIOptimize: false,
  enableTranslate: false,
  translateTarget: '英语',
  translateHistory: [],
  aiProcessMode: 'cloud',
  showBilingual: false,
  asrLanguage: 'auto',
  enablePunctuation: true,
  enableNumberNormalize: true,
  enablePercentNormalize: true,
  enableAutoPaste: true,
  autoPasteDelay: 0,
  enableMicPreload: false,
  enableStreamMode: true,
  enableMuteSystemAudio: true,
  showTokenInHistory: true,
  saveAudioSegments: false,
  enableSoundFeedback: true,
  soundFeedbackStyle: DEFAULT_SOUND_STYLE,
}) as AppSettings;

export type StylePreset = 'standard' | 'minimal' | 'minutes' | 'qna';
export type WorkTemplate = 'actions' | 'structured';

export interface StyleSettings {
  preset: string;
  workTemplate: string;
}

export const DEFAULT_STYLE_SETTINGS: Readonly<StyleSettings> = Object.freeze({
  preset: 'standard',
  workTemplate: 'actions',
});

function reportRejected(what: string) {
  return (key: string, value: unknown) =>
    console.warn(`[Settings] ${what}${key ? ` ${key}` : ''} 类型无效，已使用默认值:`, value);
}

/** Stored settings merged over the defaults; unknown keys are kept, wrong types fall back. */
export function mergeAppSettings(stored: unknown): AppSettings {
  return mergeOverDefaults(
    DEFAULT_APP_SETTINGS as AppSettings,
    stored,
    { translateHistory: isStringArray },
    reportRejected('设置项'),
  );
}

export function mergeStyleSettings(stored: unknown): StyleSettings {
  return mergeOverDefaults(DEFAULT_STYLE_SETTINGS as StyleSettings, stored, {}, reportRejected('风格设置项'));
}

/** The two targets always offered by the home page are never kept in the history. */
const FIXED_TARGETS = new Set(['汉语', '英语']);
export const TRANSLATE_HISTORY_LIMIT = 5;

/** The history after choosing `name`: moved or added to the front, at most five entries. */
export function withTranslateLanguage(history: readonly string[], name: string): string[] | null {
  if (FIXED_TARGETS.has(name)) return null;
  return [name, ...history.filter((n) => n !== name)].slice(0, TRANSLATE_HISTORY_LIMIT);
}

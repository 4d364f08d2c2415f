import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useState, type ReactNode } from 'react';
import { logger } from '../logger';
import {
  APP_SETTINGS_KEY,
  DEFAULT_APP_SETTINGS,
  applyFontPreset,
  fontFamilyOf,
  mergeAppSettings,
  withTranslateLanguage,
  type AppSettings,
} from './appSettings';
import { checkFontStack } from './installedFonts';

export interface SettingsState {
  settings: AppSettings;
  setEnableAIOptimize: (v: boolean) => void;
  setEnableTranslate: (v: boolean) => void;
  setTranslateTarget: (v: string) => void;
  addTranslateLanguage: (name: string) => void;
  setAiProcessMode: (v: string) => void;
  setShowBilingual: (v: boolean) => void;
  setEnablePunctuation: (v: boolean) => void;
  setEnableNumberNormalize: (v: boolean) => void;
  setEnablePercentNormalize: (v: boolean) => void;
  setEnableAutoPaste: (v: boolean) => void;
  setAutoPasteDelay: (v: number) => void;
  setEnableMicPreload: (v: boolean) => void;
  setEnableStreamMode: (v: boolean) => void;
  setEnableMuteSystemAudio: (v: boolean) => void;
  setShowTokenInHistory: (v: boolean) => void;
  setSaveAudioSegments: (v: boolean) => void;
  setEnableSoundFeedback: (v: boolean) => void;
  setSoundFeedbackStyle: (v: string) => void;
  setAsrLanguage: (v: string) => void;
  setFontPreset: (v: string) => void;
  aiActive: boolean;
}

const SettingsContext = createContext<SettingsState | null>(null);

function loadAppSettings(): AppSettings {
  try {
    const raw = window.localStorage.getItem(APP_SETTINGS_KEY);
    if (raw !== null) {
      const merged = mergeAppSettings(JSON.parse(raw));
      logger.debug('[Settings] 加载设置:', merged.enableStreamMode);
      return merged;
    }
  } catch (err) {
    console.error('读取设置失败:', err);
  }
  logger.debug('[Settings] 使用默认设置, enableStreamMode=', DEFAULT_APP_SETTINGS.enableStreamMode);
  return { ...DEFAULT_APP_SETTINGS, translateHistory: [] };
}

/**
 * The stored settings, with the families of their font preset measured now: the tree is not
 * drawn yet, so the measurement lays out only the loading placeholder, not the whole page.
 */
function loadAppSettingsAndFonts(): AppSettings {
  const settings = loadAppSettings();
  checkFontStack(fontFamilyOf(settings.fontPreset));
  return settings;
}

export function SettingsProvider({ children }: { children?: ReactNode }) {
  const [settings, setSettings] = useState<AppSettings>(loadAppSettingsAndFonts);

  // Written after the first render too, so the merged record with every default is stored.
  useEffect(() => {
    try {
      window.localStorage.setItem(APP_SETTINGS_KEY, JSON.stringify(settings));
    } catch (err) {
      console.error('保存设置失败:', err);
    }
  }, [settings]);

  // Before the first frame, so the window never shows another font first.
  useLayoutEffect(() => {
    applyFontPreset(settings.fontPreset);
    // Only once: later changes apply the font in setFontPreset itself.
  }, []);

  const setKey = useCallback(<K extends keyof AppSettings>(key: K, value: AppSettings[K]) => {
    setSettings((prev) => ({ ...prev, [key]: value }));
  }, []);

  const addTranslateLanguage = useCallback((name: string) => {
    setSettings((prev) => {
      const next = withTranslateLanguage(prev.translateHistory, name);
      return next ? { ...prev, translateHistory: next } : prev;
    });
  }, []);

  const setFontPreset = useCallback(
    (id: string) => {
      setKey('fontPreset', id);
      applyFontPreset(id);
    },
    [setKey],
  );

  const value = useMemo<SettingsState>(
    () => ({
      settings,
      setEnableAIOptimize: (v) => setKey('enableAIOptimize', v),
      setEnableTranslate: (v) => setKey('enableTranslate', v),
      setTranslateTarget: (v) => setKey('translateTarget', v),
      addTranslateLanguage,
      setAiProcessMode: (v) => setKey('aiProcessMode', v),
      setShowBilingual: (v) => setKey('showBilingual', v),
      setEnablePunctuation: (v) => setKey('enablePunctuation', v),
      setEnableNumberNormalize: (v) => setKey('enableNumberNormalize', v),
      setEnablePercentNormalize: (v) => setKey('enablePercentNormalize', v),
      setEnableAutoPaste: (v) => setKey('enableAutoPaste', v),
      setAutoPasteDelay: (v) => setKey('autoPasteDelay', v),
      setEnableMicPreload: (v) => setKey('enableMicPreload', v),
      setEnableStreamMode: (v) => setKey('enableStreamMode', v),
      setEnableMuteSystemAudio: (v) => setKey('enableMuteSystemAudio', v),
      setShowTokenInHistory: (v) => setKey('showTokenInHistory', v),
      setSaveAudioSegments: (v) => setKey('saveAudioSegments', v),
      setEnableSoundFeedback: (v) => setKey('enableSoundFeedback', v),
      setSoundFeedbackStyle: (v) => setKey('soundFeedbackStyle', v),
      setAsrLanguage: (v) => setKey('asrLanguage', v),
      setFontPreset,
      aiActive: settings.enableAIOptimize || settings.enableTranslate,
    }),
    [settings, setKey, addTranslateLanguage, setFontPreset],
  );

  return <SettingsContext.Provider value={value}>{children}</SettingsContext.Provider>;
}

export function useSettingsState(): SettingsState {
  const ctx = useContext(SettingsContext);
  if (!ctx) throw new Error('useSettingsState 必须在 SettingsProvider 内使用');
  return ctx;
}

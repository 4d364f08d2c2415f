import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { DEFAULT_STYLE_SETTINGS, STYLE_SETTINGS_KEY, mergeStyleSettings, type StyleSettings } from './appSettings';

export interface StyleState {
  style: StyleSettings;
  setPreset: (preset: string) => void;
  setWorkTemplate: (template: string) => void;
}

const StyleContext = createContext<StyleState | null>(null);

function loadStyleSettings(): StyleSettings {
  try {
    const raw = window.localStorage.getItem(STYLE_SETTINGS_KEY);
    if (raw !== null) return mergeStyleSettings(JSON.parse(raw));
  } catch (err) {
    console.error('读取风格设置失败:', err);
  }
  return { ...DEFAULT_STYLE_SETTINGS };
}

export function StyleProvider({ children }: { children?: ReactNode }) {
  const [style, setStyle] = useState<StyleSettings>(loadStyleSettings);

  useEffect(() => {
    try {
      window.localStorage.setItem(STYLE_SETTINGS_KEY, JSON.stringify(style));
    } catch (err) {
      console.error('保存风格设置失败:', err);
    }
  }, [style]);

  const setPreset = useCallback((preset: string) => setStyle((prev) => ({ ...prev, preset })), []);
  const setWorkTemplate = useCallback((workTemplate: string) => setStyle((prev) => ({ ...prev, workTemplate })), []);

  const value = useMemo(() => ({ style, setPreset, setWorkTemplate }), [style, setPreset, setWorkTemplate]);
  return <StyleContext.Provider value={value}>{children}</StyleContext.Provider>;
}

export function useStyleState(): StyleState {
  const ctx = useContext(StyleContext);
  if (!ctx) throw new Error('useStyleState 必须在 StyleProvider 内使用');
  return ctx;
}

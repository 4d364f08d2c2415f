import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { getCurrentWindow } from '../bridge';
import { logger } from './logger';
import { AppEvents, eventBus } from './eventBus';
import { applySavedSkin } from './skins';
import { useSettingsState } from './settings/SettingsProvider';
import { Layout } from './frame/Layout';
import { loadLlmConfigs } from '../pipeline/llmConfig';
import { loadServerConfig } from '../pipeline/serverConfig';
import { useSTT } from '../pipeline/useSTT';
import { IndustryPage } from '../pages/industry/IndustryPage';
import { StylePage } from '../pages/style/StylePage';
import { SettingsPage } from '../pages/settings/SettingsPage';
import { HelpPage } from '../pages/help/HelpPage';
import { HistoryPage } from '../pages/history/HistoryPage';

function msSincePageLoad(): number {
  const start = typeof window.__startTime === 'number' ? window.__startTime : Date.now();
  return Date.now() - start;
}

/** The page for a navigation id and settings tab; pages that do not exist yet leave the area empty. */
function pageFor(nav: string, settingsTab: string): ReactNode {
  if (nav === 'settings') return <SettingsPage activeTab={settingsTab} />;
  if (nav === 'help') return <HelpPage />;
  if (nav === 'style') return <StylePage />;
  if (nav === 'ai') return <IndustryPage />;
  if (nav === 'history') return <HistoryPage />;
  return null;
}

/** The main window's composition root. */
export function App() {
  const { t } = useTranslation();
  const { settings, setAsrLanguage } = useSettingsState();
  const [activeNav, setActiveNav] = useState('home');
  const [settingsTab, setSettingsTab] = useState('profile');
  // Checks the speech server at start (and after settings changes); the home page shows it.
  useSTT();

  useEffect(() => {
    logger.debug(`[App] 开始初始化，距离页面加载: ${msSincePageLoad()}ms`);
    applySavedSkin();
    // Not waited for: until they end, readers get the default server configuration and no provider.
    loadServerConfig().catch((err: unknown) => logger.warn('[App] 服务器配置初始化失败:', err));
    loadLlmConfigs().catch((err: unknown) => logger.warn('[App] 加载服务商配置失败:', err));
    logger.debug(`[App] 初始化完成，距离页面加载: ${msSincePageLoad()}ms`);
    // The main window is created hidden; show it once the first frame is drawn.
    const frame = requestAnimationFrame(() => {
      getCurrentWindow()
        .show()
        .catch((err: unknown) => console.error('显示主窗口失败:', err));
    });
    return () => cancelAnimationFrame(frame);
  }, []);

  const languageKey = `asrLanguages.${settings.asrLanguage}`;
  const languageText = t(languageKey);
  const currentLanguageName = languageText === languageKey ? settings.asrLanguage : languageText;

  const onLanguageChange = useCallback(
    (code: string) => {
      setAsrLanguage(code);
      eventBus.emit(AppEvents.ASR_MODEL_SWITCHED);
    },
    [setAsrLanguage],
  );

  return (
    <Layout
      activeNav={activeNav}
      onNavChange={setActiveNav}
      settingsTab={settingsTab}
      onSettingsTabChange={setSettingsTab}
      currentLanguageCode={settings.asrLanguage}
      currentLanguageName={currentLanguageName}
      onLanguageChange={onLanguageChange}
    >
      {pageFor(activeNav, settingsTab)}
    </Layout>
  );
}

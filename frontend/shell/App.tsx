import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { getCurrentWindow, getVersion, isInShell } from '../bridge';
import { logger } from './logger';
import { AppEvents, eventBus } from './eventBus';
import { applySavedSkin } from './skins';
import { keepFirstFrame } from './firstFrame';
import { useSettingsState } from './settings/SettingsProvider';
import { useStyleState } from './settings/StyleProvider';
import { useToast, type ToastType } from './toast/ToastProvider';
import { Layout } from './frame/Layout';
import { useHotkey } from './hotkey/useHotkey';
import { useBubbleWindow } from './bubble/useBubbleWindow';
import { AnnouncementModal } from './announcements/AnnouncementModal';
import { UpdateModal } from './announcements/UpdateModal';
import { useAnnouncements } from './announcements/useAnnouncements';
import { useVersionCheck } from './announcements/useVersionCheck';
import { useModelInit } from './app/useModelInit';
import { useRequestToggleRecording } from './app/useRequestToggleRecording';
import { useAiRetry } from './app/useAiRetry';
import { readCloudAiContext } from './app/cloudAiContext';
import { autoCleanHistory, readTempKeywords, storeTempKeywords } from './app/startupSteps';
import { loadLlmConfigs } from '../pipeline/llmConfig';
import { loadServerConfig } from '../pipeline/serverConfig';
import { IndustryPage } from '../pages/industry/IndustryPage';
import { StylePage } from '../pages/style/StylePage';
import { SettingsPage } from '../pages/settings/SettingsPage';
import { HelpPage } from '../pages/help/HelpPage';
import { preloadMicrophone, releaseMicrophone } from '../pipeline/capture';
import { useSTT, type SttStatus } from '../pipeline/useSTT';
import { useRecorder } from '../pipeline/useRecorder';
import { useTranscriptionHandler } from '../pipeline/useTranscriptionHandler';
import { HistoryPage } from '../pages/history/HistoryPage';
import { HomePage, type HomePageProps } from '../pages/home/HomePage';
import type { HomeSttStatus } from '../pages/home/homeView';
import { FileTranscribePage } from '../pages/fileTranscribe/FileTranscribePage';

function msSincePageLoad(): number {
  const start = typeof window.__startTime === 'number' ? window.__startTime : Date.now();
  return Date.now() - start;
}

/** The server check as the home page shows it. */
export function homeSttStatus(status: SttStatus | null): HomeSttStatus | undefined {
  if (!status) return undefined;
  if (status.connected) return { status: 'ready', ready: status.readyModels.length > 0 };
  return {
    status: 'disconnected',
    ready: false,
    init_state: { initializing: false, stage: 'disconnected', progress: 0, ...(status.error ? { error: status.error } : {}) },
  };
}

/** What the pages are given. */
export interface PageContext {
  home: HomePageProps;
  isRecording: boolean;
  onGoToPromptSettings: () => void;
  /** Opens the server settings tab. */
  onOpenSettings: () => void;
}

/**
 * The page for a navigation id and settings tab; pages that do not exist yet leave the area
 * empty. The history page is not here: it stays mounted once visited (see `historyPage`).
 */
function pageFor(nav: string, settingsTab: string, ctx: PageContext): ReactNode {
  if (nav === 'home') return <HomePage {...ctx.home} />;
  if (nav === 'file-transcribe') return <FileTranscribePage onGoToPromptSettings={ctx.onGoToPromptSettings} />;
  if (nav === 'settings') return <SettingsPage activeTab={settingsTab} />;
  if (nav === 'help') return <HelpPage />;
  if (nav === 'style') return <StylePage />;
  if (nav === 'ai') return <IndustryPage />;
  return null;
}

/** The history page, mounted on its first visit and kept mounted from then on. */
function historyPage(ctx: PageContext): ReactNode {
  return <HistoryPage isRecording={ctx.isRecording} />;
}

/** The running version as the shell reports it; null until it answers, and outside the shell. */
function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    if (!isInShell()) return undefined;
    let alive = true;
    getVersion()
      .then((v) => alive && setVersion(v))
      .catch((err: unknown) => logger.debug('[App] 获取版本号失败:', err));
    return () => {
      alive = false;
    };
  }, []);
  return version;
}

/** The main window's composition root. */
export function App() {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const { settings, setAsrLanguage } = useSettingsState();
  const { style } = useStyleState();
  const [activeNav, setActiveNav] = useState('home');
  const [settingsTab, setSettingsTab] = useState('profile');
  const [cancelCount, setCancelCount] = useState(0);
  const [timeoutCount, setTimeoutCount] = useState(0);
  const [industryVersion, setIndustryVersion] = useState(0);
  const [notesVersion, setNotesVersion] = useState(0);
  const [hotwords, setHotwords] = useState(readTempKeywords);
  const [visited, setVisited] = useState<ReadonlySet<string>>(() => new Set(['home']));

  const showNotice = useCallback(
    (type: ToastType, message: string, duration = 3000) => showToast(type, message, duration),
    [showToast],
  );

  // The hooks' mount actions run in the order the hooks are called here.
  useModelInit({ showNotice });
  const appVersion = useAppVersion();
  const announcements = useAnnouncements({ appVersion, fetchDelay: 3000 });
  const versionCheck = useVersionCheck({ currentVersion: appVersion, checkDelay: 4000 });
  const transcription = useTranscriptionHandler({
    enableAIOptimize: settings.enableAIOptimize,
    enableTranslate: settings.enableTranslate,
    translateTarget: settings.translateTarget,
    aiProcessMode: settings.aiProcessMode,
    enableAutoPaste: settings.enableAutoPaste,
    autoPasteDelay: settings.autoPasteDelay,
    showBilingual: settings.showBilingual,
    stylePreset: style.preset,
  });
  const { status: sttStatus, addLog, refreshStatus } = useSTT();

  useEffect(() => {
    const offs = [
      eventBus.on(AppEvents.STT_MODEL_LOADING, () => {
        logger.debug('[App] 收到 STT_MODEL_LOADING 事件，刷新云端状态');
        void refreshStatus();
      }),
      eventBus.on(AppEvents.STREAM_SESSION_TIMEOUT, () => {
        logger.warn('[App] 收到 STREAM_SESSION_TIMEOUT 事件，触发超时状态显示');
        setTimeoutCount((n) => n + 1);
      }),
      eventBus.on(AppEvents.INDUSTRY_CONFIG_CHANGED, () => {
        logger.debug('[App] 行业配置已变更');
        setIndustryVersion((n) => n + 1);
      }),
      eventBus.on(AppEvents.USER_NOTES_CHANGED, () => {
        logger.debug('[App] 用户补充说明/热词已变更');
        setNotesVersion((n) => n + 1);
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [refreshStatus]);

  // The stores are read afresh whenever a bus event says the notes or the vocabulary changed.
  const aiContext = useMemo(
    () => readCloudAiContext(settings.aiProcessMode, style.preset),
    [settings.aiProcessMode, style.preset, industryVersion, notesVersion],
  );

  const onRecorderError = useCallback((message: string) => addLog(`错误: ${message}`), [addLog]);
  const recorder = useRecorder({
    onLog: addLog,
    onError: onRecorderError,
    onNotice: showNotice,
    enableMicPreload: settings.enableMicPreload,
    enableStreamMode: settings.enableStreamMode,
    saveAudioSegments: settings.saveAudioSegments,
    enableSoundFeedback: settings.enableSoundFeedback,
    soundFeedbackStyle: settings.soundFeedbackStyle,
    enableAIOptimize: settings.enableAIOptimize,
    enableTranslate: settings.enableTranslate,
    translateTarget: settings.translateTarget,
    aiProcessMode: settings.aiProcessMode,
    asrLanguage: settings.asrLanguage,
    style: aiContext.style,
    industries: aiContext.industries,
    userNotes: aiContext.userNotes,
    hotwordsInput: hotwords,
    onTranscribeComplete: transcription.handleTranscribeComplete,
  });

  const requestToggleRecording = useRequestToggleRecording({
    isRecording: recorder.isRecording,
    sttStatus,
    refreshStatus,
    toggleRecording: recorder.toggleRecording,
    enableSoundFeedback: settings.enableSoundFeedback,
    showNotice,
  });
  const toggleManually = useCallback(() => void requestToggleRecording('manual'), [requestToggleRecording]);
  const toggleByHotkey = useCallback(() => void requestToggleRecording('hotkey'), [requestToggleRecording]);

  const bubble = useBubbleWindow({ isRecording: recorder.isRecording, onToggleRecording: toggleManually });
  useHotkey({
    onToggleRecording: toggleByHotkey,
    onFoldToFloat: bubble.handleFoldToFloat,
    onUnfoldFromFloat: bubble.handleUnfoldFromFloat,
    showBubble: bubble.showBubble,
    isTranscribing: recorder.isTranscribing,
    aiProcessing: transcription.aiProcessing,
    isRecording: recorder.isRecording,
  });

  // Before the first frame: the saved skin, so the window never shows the default colours first,
  // and the window itself, shown from that frame (it is created hidden). Asking from the frame's
  // callback rather than after its paint lets the window map while the page paints: the window's
  // first drawn content comes no later either way, as it is drawn again in its real window. The
  // rest of the start-up steps wait for every hook's mount actions. The same frame is kept for the
  // next start (a start that restored it has shown the window already).
  useLayoutEffect(() => {
    applySavedSkin();
    const frame = requestAnimationFrame(() => {
      keepFirstFrame();
      getCurrentWindow()
        .show()
        .catch((err: unknown) => console.error('显示主窗口失败:', err));
    });
    return () => cancelAnimationFrame(frame);
  }, []);

  const enableMicPreloadAtStart = useRef(settings.enableMicPreload);
  useEffect(() => {
    logger.debug(`[App] 开始初始化，距离页面加载: ${msSincePageLoad()}ms`);
    // Not waited for: until they end, readers get the default server configuration and no provider.
    loadServerConfig().catch((err: unknown) => logger.warn('[App] 服务器配置初始化失败:', err));
    loadLlmConfigs().catch((err: unknown) => logger.warn('[App] LLM 配置初始化失败:', err));
    preloadMicrophone(enableMicPreloadAtStart.current);
    logger.debug(`[App] 初始化完成，距离页面加载: ${msSincePageLoad()}ms`);
    void autoCleanHistory();
  }, []);

  // Pre-warming follows the setting; the start-up step above covers the first render.
  const preloadSeen = useRef(false);
  useEffect(() => {
    if (!preloadSeen.current) {
      preloadSeen.current = true;
      return;
    }
    if (settings.enableMicPreload) preloadMicrophone(true);
    else releaseMicrophone();
  }, [settings.enableMicPreload]);

  // Back on the home page, the server status is checked again (not at start-up).
  const previousNav = useRef(activeNav);
  useEffect(() => {
    if (activeNav === 'home' && previousNav.current !== 'home') {
      logger.debug('[App] 切换到首页，刷新连接状态');
      void refreshStatus();
    }
    previousNav.current = activeNav;
  }, [activeNav, refreshStatus]);

  const navigate = useCallback((id: string) => {
    setActiveNav(id);
    setVisited((prev) => (prev.has(id) ? prev : new Set([...prev, id])));
  }, []);

  const openServerSettings = useCallback(
    (message?: string) => {
      if (message) showNotice('warning', message);
      setSettingsTab('server');
      navigate('settings');
    },
    [showNotice, navigate],
  );
  const goToPromptSettings = useCallback(() => {
    setSettingsTab('prompt');
    navigate('settings');
  }, [navigate]);
  const goToIndustrySettings = useCallback(() => navigate('ai'), [navigate]);

  const { cancelRecording } = recorder;
  const onCancelRecording = useCallback(async () => {
    await cancelRecording();
    setCancelCount((n) => n + 1);
  }, [cancelRecording]);

  const onHotwordsChange = useCallback((text: string) => {
    setHotwords(text);
    storeTempKeywords(text);
  }, []);

  const onLanguageChange = useCallback(
    (code: string) => {
      setAsrLanguage(code);
      eventBus.emit(AppEvents.ASR_MODEL_SWITCHED);
    },
    [setAsrLanguage],
  );

  const { aiRetrying, onRetryAi } = useAiRetry({
    aiFailure: transcription.aiFailure,
    context: aiContext,
    enableTranslate: settings.enableTranslate,
    translateTarget: settings.translateTarget,
    lastResult: recorder.transcribeResult,
    handleTranscribeComplete: transcription.handleTranscribeComplete,
    showNotice,
  });

  const languageKey = `asrLanguages.${settings.asrLanguage}`;
  const languageText = t(languageKey);
  const currentLanguageName = languageText === languageKey ? settings.asrLanguage : languageText;

  const ctx: PageContext = {
    isRecording: recorder.isRecording,
    onGoToPromptSettings: goToPromptSettings,
    onOpenSettings: () => openServerSettings(),
    home: {
      sttStatus: homeSttStatus(sttStatus),
      isRecording: recorder.isRecording,
      isTranscribing: recorder.isTranscribing,
      transcribeResult: recorder.transcribeResult,
      aiText: transcription.aiText,
      aiError: transcription.aiError,
      aiProcessing: transcription.aiProcessing,
      localAiLatencyMs: transcription.localAiLatencyMs,
      aiFailure: transcription.aiFailure,
      aiRetrying,
      onClearAIError: transcription.clearAiError,
      onRetryAi: () => void onRetryAi(),
      onToggleRecording: toggleManually,
      onCancelRecording: () => void onCancelRecording(),
      onFoldToFloat: () => void bubble.handleFoldToFloat(),
      hotwordsInput: hotwords,
      onHotwordsChange,
      onGoToPromptSettings: goToPromptSettings,
      onGoToIndustrySettings: goToIndustrySettings,
    },
  };

  const runningVersion = appVersion ?? '';
  return (
    <Layout
      activeNav={activeNav}
      onNavChange={navigate}
      settingsTab={settingsTab}
      onSettingsTabChange={setSettingsTab}
      currentLanguageCode={settings.asrLanguage}
      currentLanguageName={currentLanguageName}
      onLanguageChange={onLanguageChange}
      isRecording={recorder.isRecording}
      recordingElapsedMs={recorder.recordingElapsedMs}
      isTranscribing={recorder.isTranscribing}
      onRecordingCancelled={cancelCount > 0 ? cancelCount : undefined}
      onSessionTimeout={timeoutCount > 0 ? timeoutCount : undefined}
    >
      {activeNav !== 'history' && pageFor(activeNav, settingsTab, ctx)}
      {visited.has('history') && (
        <div data-testid="history-wrapper" style={{ display: activeNav === 'history' ? 'contents' : 'none' }}>
          {historyPage(ctx)}
        </div>
      )}
      <AnnouncementModal
        announcement={announcements.currentAnnouncement}
        onClose={announcements.dismissCurrent}
        remainingCount={announcements.unreadAnnouncements.length - 1}
      />
      <UpdateModal
        open={versionCheck.showUpdateModal}
        versionInfo={versionCheck.versionInfo}
        currentVersion={runningVersion}
        onClose={versionCheck.dismissModal}
        onSkip={versionCheck.skipVersion}
      />
    </Layout>
  );
}

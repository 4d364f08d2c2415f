import { useEffect, useLayoutEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import styled from 'styled-components';
import { invoke } from '../../bridge';
import { playStartSound } from '../../pipeline/audioFeedback';
import type { TranscriptionResult } from '../../pipeline/transcribeRecording';
import type { AiFailure } from '../../pipeline/useTranscriptionHandler';
import { useSettingsState } from '../../shell/settings/SettingsProvider';
import { useStyleState } from '../../shell/settings/StyleProvider';
import { Alert, Button, Card, HotwordsEditor, QuickToggle, ResultCard, VoiceOrbButton, type QuickToggleOption } from '../components';
import { AiModeSwitch } from './AiModeSwitch';
import {
  DEFAULT_RECORDING_HOTKEY,
  hotkeyHint,
  resultCardProps,
  resultLineParts,
  statusView,
  type HomeSttStatus,
} from './homeView';

export interface HomePageProps {
  sttStatus?: HomeSttStatus | null;
  isRecording: boolean;
  isTranscribing: boolean;
  transcribeResult?: TranscriptionResult | null;
  aiText: string;
  aiError?: string | null;
  aiProcessing: boolean;
  localAiLatencyMs?: number | null;
  aiFailure?: AiFailure | null;
  aiRetrying: boolean;
  onClearAIError: () => void;
  onRetryAi: () => void;
  /** Starts or stops a recording; the owner decides (also while a transcription runs). */
  onToggleRecording: () => void | Promise<void>;
  onCancelRecording?: () => void | Promise<void>;
  onFoldToFloat?: () => void;
  hotwordsInput?: string;
  onHotwordsChange: (text: string) => void;
  onGoToPromptSettings: () => void;
  onGoToIndustrySettings: () => void;
}

const SCENE_PRESETS = [
  ['standard', 'home.preset.standard'],
  ['minimal', 'home.preset.minimal'],
  ['minutes', 'home.preset.work'],
  ['qna', 'home.preset.qna'],
] as const;
const SOUND_STYLE_IDS = ['space', 'pager', 'minimal', 'bubble'] as const;

const Page = styled.div`
  display: flex;
  flex-direction: column;
  gap: 16px;
  max-width: 980px;
  margin: 0 auto;
  width: 100%;

  .status-row {
    display: flex;
    flex-wrap: wrap;
    align-items: center;
    justify-content: space-between;
    gap: 10px;
  }
  .home-status {
    display: inline-flex;
    align-items: center;
    gap: 8px;
    font-size: 13px;
    color: var(--text-primary);
  }
  .status-dot {
    width: 8px;
    height: 8px;
    border-radius: 50%;
    flex-shrink: 0;
  }
  .switches {
    display: flex;
    flex-wrap: wrap;
    align-items: center;
    gap: 10px;
  }
  .recording-row {
    display: flex;
    gap: 24px;
    min-height: 180px;
  }
  .orb-column {
    width: 30%;
    flex-shrink: 0;
    display: flex;
    flex-direction: column;
    align-items: center;
    justify-content: center;
    gap: 12px;
  }
  .orb-controls {
    display: flex;
    align-items: center;
    gap: 12px;
  }
  .orb-wrapper {
    display: inline-flex;
    border-radius: 50%;
    cursor: pointer;
    outline-offset: 4px;
  }
  .round-btn {
    width: 28px;
    height: 28px;
    border-radius: 50%;
    border: none;
    padding: 0;
    display: flex;
    align-items: center;
    justify-content: center;
    cursor: pointer;
    background: var(--neu-bg);
    color: var(--text-secondary);
    box-shadow:
      3px 3px 6px var(--neu-shadow-dark),
      -3px -3px 6px var(--neu-shadow-light);
    transition: all 0.2s ease;
  }
  .round-btn:hover {
    transform: scale(1.1);
  }
  .cancel-btn {
    color: var(--error);
    font-size: 18px;
    line-height: 1;
  }
  .cancel-btn:hover {
    background: var(--error-light);
  }
  .hint-line {
    font-size: 12px;
    color: var(--text-muted);
    text-align: center;
  }
  .hotwords-column {
    flex: 1;
    min-width: 0;
  }
  .transcript-box {
    min-height: 140px;
    box-sizing: border-box;
    padding: 12px;
    border-radius: 10px;
    background: var(--neu-bg);
    box-shadow:
      inset 3px 3px 6px var(--neu-shadow-dark),
      inset -3px -3px 6px var(--neu-shadow-light);
  }
  .transcript-state {
    font-size: 14px;
    color: var(--text-muted);
  }
  .result-line {
    margin-top: 8px;
    font-size: 12px;
    color: var(--text-muted);
    text-align: left;
  }
`;

function FoldIcon() {
  // Four small arrows from the corners towards the middle.
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M4 4l6 6M10 5v5H5" />
      <path d="M20 4l-6 6M14 5v5h5" />
      <path d="M4 20l6-6M10 19v-5H5" />
      <path d="M20 20l-6-6M14 19v-5h5" />
    </svg>
  );
}

function ResultLine({ result, localAiLatencyMs }: { result: TranscriptionResult; localAiLatencyMs: number | null | undefined }) {
  const { t } = useTranslation();
  // The time is taken when the line appears and when its inputs change, not on a language change.
  const [at, setAt] = useState(() => new Date());
  const [shown, setShown] = useState({ result, localAiLatencyMs });
  if (shown.result !== result || shown.localAiLatencyMs !== localAiLatencyMs) {
    setShown({ result, localAiLatencyMs });
    setAt(new Date());
  }
  return (
    <div className="result-line" data-testid="result-line">
      {resultLineParts(at, result, localAiLatencyMs, t).join(' · ')}
    </div>
  );
}

/** The main window's first page: status and quick switches, the record orb with the hotwords, the last result. */
export function HomePage({
  sttStatus,
  isRecording,
  isTranscribing,
  transcribeResult,
  aiText,
  aiError,
  aiProcessing,
  localAiLatencyMs,
  aiFailure,
  aiRetrying,
  onClearAIError,
  onRetryAi,
  onToggleRecording,
  onCancelRecording,
  onFoldToFloat,
  hotwordsInput = '',
  onHotwordsChange,
  onGoToPromptSettings,
  onGoToIndustrySettings,
}: HomePageProps) {
  const { t } = useTranslation();
  const {
    settings,
    setEnableAIOptimize,
    setEnableTranslate,
    setTranslateTarget,
    addTranslateLanguage,
    setAiProcessMode,
    setEnableSoundFeedback,
    setSoundFeedbackStyle,
  } = useSettingsState();
  const { style, setPreset } = useStyleState();
  const [hotkey, setHotkey] = useState(DEFAULT_RECORDING_HOTKEY);

  // Read on every visit, so a hotkey changed on the settings page shows when the user comes back.
  useEffect(() => {
    let left = false;
    invoke('get_setting', { key: 'hotkey_recording' })
      .then((value) => {
        if (!left && typeof value === 'string' && value !== '') setHotkey(value);
      })
      .catch(() => {
        // The hint keeps the default hotkey.
      });
    return () => {
      left = true;
    };
  }, []);

  // Listening from the commit that shows the recording (not after its paint): Escape works as soon
  // as the orb offers to stop.
  useLayoutEffect(() => {
    if (!isRecording || !onCancelRecording) return undefined;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      void onCancelRecording();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [isRecording, onCancelRecording]);

  const sceneOptions: QuickToggleOption[] = SCENE_PRESETS.map(([id, key]) => ({ id, name: t(key) }));
  const soundOptions: QuickToggleOption[] = SOUND_STYLE_IDS.map((id) => ({ id, name: t(`home.sound.${id}`) }));
  const translateNames = [t('home.translateLang.chinese'), t('home.translateLang.english')];
  for (const entry of settings.translateHistory) if (!translateNames.includes(entry)) translateNames.push(entry);
  const translateOptions: QuickToggleOption[] = translateNames.map((name) => ({ id: name, name }));

  const status = statusView(sttStatus, t);
  const aiActive = settings.enableAIOptimize || settings.enableTranslate;
  const soundName = (SOUND_STYLE_IDS as readonly string[]).includes(settings.soundFeedbackStyle)
    ? t(`home.sound.${settings.soundFeedbackStyle}`)
    : '太空';
  const presetKey = (SCENE_PRESETS.find(([id]) => id === style.preset) ?? SCENE_PRESETS[0])[1];

  let transcript;
  if (isRecording) transcript = <div className="transcript-state">{t('home.listening')}</div>;
  else if (isTranscribing) transcript = <div className="transcript-state">{t('home.transcribing')}</div>;
  else if (aiProcessing) transcript = <div className="transcript-state">{t('home.optimizing')}</div>;
  else if (!transcribeResult?.text) transcript = <div className="transcript-state">{t('home.placeholder')}</div>;
  else {
    const card = resultCardProps(
      {
        result: transcribeResult,
        aiText,
        aiFailure,
        enableTranslate: settings.enableTranslate,
        enableAIOptimize: settings.enableAIOptimize,
        showBilingual: settings.showBilingual,
      },
      t,
    );
    transcript = (
      <>
        <ResultCard {...card} />
        <ResultLine result={transcribeResult} localAiLatencyMs={localAiLatencyMs} />
      </>
    );
  }

  return (
    <Page data-testid="home-page">
      {aiError ? (
        <Alert type="error" closable onClose={() => onClearAIError()}>
          <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
            <span style={{ flex: 1 }}>
              {t('home.aiFailed')}: {aiError}
            </span>
            {aiFailure ? (
              <Button size="small" disabled={aiRetrying} onClick={() => onRetryAi()}>
                {aiRetrying ? t('home.retrying') : t('home.retryAi')}
              </Button>
            ) : null}
          </div>
        </Alert>
      ) : null}

      <Card>
        <div className="status-row">
          <span className="home-status" data-testid="home-status">
            <span className="status-dot" style={{ background: status.color, boxShadow: `0 0 12px ${status.color}` }} />
            <span>
              {t('home.statusLabel')}：{status.text}
            </span>
          </span>
          <div className="switches">
            <QuickToggle
              label={`🔊 ${soundName}`}
              enabled={settings.enableSoundFeedback}
              onToggle={setEnableSoundFeedback}
              options={soundOptions}
              selectedId={settings.soundFeedbackStyle}
              onSelect={setSoundFeedbackStyle}
              onPreview={(id) => void playStartSound(id)}
            />
            <QuickToggle
              label={`${t('home.scene')}: ${t(presetKey)}`}
              enabled={aiActive}
              onToggle={() => setEnableAIOptimize(!aiActive)}
              options={sceneOptions}
              selectedId={style.preset}
              onSelect={setPreset}
            />
            <QuickToggle
              label={`${t('home.translate')}: ${settings.enableTranslate ? settings.translateTarget : t('home.off')}`}
              enabled={settings.enableTranslate}
              onToggle={setEnableTranslate}
              options={translateOptions}
              selectedId={settings.translateTarget}
              onSelect={(id) => {
                setTranslateTarget(id);
                addTranslateLanguage(id);
              }}
            />
            <AiModeSwitch
              label={`${t('home.aiOptimize')}: ${aiActive ? t('home.on') : t('home.off')}`}
              active={aiActive}
              onToggle={() => setEnableAIOptimize(!settings.enableAIOptimize)}
              mode={settings.aiProcessMode}
              onModeChange={setAiProcessMode}
            />
          </div>
        </div>
      </Card>

      <Card>
        <div className="recording-row">
          <div className="orb-column">
            <div className="orb-controls">
              {isRecording && onCancelRecording ? (
                <button type="button" className="round-btn cancel-btn" title={t('home.cancelRecordingTitle')} onClick={() => void onCancelRecording()}>
                  ×
                </button>
              ) : null}
              <div
                className="orb-wrapper"
                role="button"
                tabIndex={0}
                aria-label={isRecording ? t('home.stopRecording') : t('home.startRecording')}
                onClick={() => void onToggleRecording()}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' || e.key === ' ') {
                    e.preventDefault();
                    void onToggleRecording();
                  }
                }}
              >
                <VoiceOrbButton isRecording={isRecording} scale={0.7} />
              </div>
              {onFoldToFloat ? (
                <button type="button" className="round-btn" title={t('home.foldToFloat')} onClick={() => onFoldToFloat()}>
                  <FoldIcon />
                </button>
              ) : null}
            </div>
            <div className="hint-line" data-testid="hint-line">
              {isRecording ? `${t('home.clickToStop')} · ${t('home.escToCancel')}` : hotkeyHint(hotkey, t)}
            </div>
          </div>
          <div className="hotwords-column">
            <HotwordsEditor
              value={hotwordsInput}
              onChange={onHotwordsChange}
              onGoToIndustrySettings={onGoToIndustrySettings}
              onGoToPromptSettings={onGoToPromptSettings}
            />
          </div>
        </div>
      </Card>

      <Card title={t('home.realtimeTranscript')}>
        <div className="transcript-box" data-testid="transcript-box">
          {transcript}
        </div>
      </Card>
    </Page>
  );
}

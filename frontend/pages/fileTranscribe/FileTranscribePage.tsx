// The file transcription page: pure presentation of `useFileTranscribe`.
import { useEffect, useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import styled from 'styled-components';
import { Alert, Button, Card, TranslateLanguagePicker } from '../components';
import { useFileTranscribe, type FileTranscribeState } from './useFileTranscribe';
import { formatDurationShort, presentAiText } from './subtitles';
import { FileOptionsBar } from './parts/FileOptionsBar';
import { SceneSelector } from './parts/SceneSelector';
import { PromptPanel } from './parts/PromptPanel';
import { FileDropzone } from './parts/FileDropzone';
import { SubtitleViewer } from './parts/SubtitleViewer';

export interface FileTranscribePageProps {
  onGoToPromptSettings: () => void;
}

/** The install command the core's own message gives on this system. */
export const FFMPEG_INSTALL_COMMAND = 'sudo apt install ffmpeg';

const COLUMN: CSSProperties = { maxWidth: 900, margin: '0 auto', display: 'flex', flexDirection: 'column', gap: 20 };
const MUTED = (size: number): CSSProperties => ({ fontSize: size, color: 'var(--text-muted)' });

const TextBox = styled.div<{ $tinted?: boolean }>`
  padding: 12px 14px;
  border-radius: 10px;
  background: ${(p) => (p.$tinted ? 'color-mix(in srgb, var(--accent) 5%, var(--neu-bg))' : 'var(--neu-bg)')};
  box-shadow: var(--neu-shadow-inset);
  font-size: 14px;
  line-height: 1.6;
  white-space: pre-wrap;
  word-break: break-word;
  color: var(--text-primary);
  cursor: pointer;
`;

/** Seconds since `startedAt`, ticking once a second while it is set. */
function useElapsedMs(startedAt: number | null): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (startedAt === null) return undefined;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [startedAt]);
  return startedAt === null ? 0 : Math.max(0, now - startedAt);
}

const seconds = (ms: number) => (ms / 1000).toFixed(1);

function latencyLine(sttLatencyMs: number, aiLatencyMs: number | null): string {
  let line = sttLatencyMs ? `STT: ${seconds(sttLatencyMs)}s` : '';
  if (aiLatencyMs) line += `${line ? ' · ' : ''}AI: ${seconds(aiLatencyMs)}s`;
  return line;
}

function Progress({ stage, startedAt }: { stage: string; startedAt: number | null }) {
  const { t } = useTranslation();
  const elapsed = useElapsedMs(startedAt);
  return (
    <Card style={{ padding: 24 }}>
      <div data-testid="file-progress" data-stage={stage} style={{ textAlign: 'center', display: 'flex', flexDirection: 'column', gap: 6 }}>
        <div style={{ fontSize: 24 }}>⏳</div>
        <div data-testid="file-stage" style={{ fontSize: 16, color: 'var(--text-primary)' }}>
          {t(`fileTranscribe.stage.${stage}`)}
        </div>
        <div style={MUTED(13)}>{t('fileTranscribe.processing')}</div>
        {startedAt !== null && (
          <div data-testid="file-elapsed" style={{ ...MUTED(12), fontVariantNumeric: 'tabular-nums' }}>
            {t('fileTranscribe.elapsed', { time: formatDurationShort(elapsed) })}
          </div>
        )}
      </div>
    </Card>
  );
}

function PlainResult({ ft }: { ft: FileTranscribeState }) {
  const { t } = useTranslation();
  const result = ft.result!;
  const ai = presentAiText(result.optimizedText);
  const label = (key: string) => (
    <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'baseline', margin: '4px 0 6px' }}>
      <span style={MUTED(13)}>{t(key)}</span>
      <span style={MUTED(11)}>{t('fileTranscribe.clickToCopy')}</span>
    </div>
  );
  return (
    <div data-testid="plain-result" style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      {label('fileTranscribe.originalText')}
      <TextBox data-testid="original-text" title={t('fileTranscribe.clickToCopy')} onClick={() => void ft.copyText(result.originalText)}>
        {result.originalText}
      </TextBox>
      {ai !== null && (
        <>
          {label('fileTranscribe.aiOptimized')}
          <TextBox data-testid="ai-text" $tinted title={t('fileTranscribe.clickToCopy')} onClick={() => void ft.copyText(ai)}>
            {ai}
          </TextBox>
        </>
      )}
      <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 4 }}>
        <Button size="small" onClick={() => void ft.copyText(ai ?? result.originalText)}>
          📋 {t('fileTranscribe.copy')}
        </Button>
        <Button size="small" onClick={() => void ft.exportFile('txt')}>
          📄 {t('fileTranscribe.exportTxt')}
        </Button>
      </div>
    </div>
  );
}

export function FileTranscribePage({ onGoToPromptSettings }: FileTranscribePageProps) {
  const { t } = useTranslation();
  const ft = useFileTranscribe();
  const result = ft.result;
  const latency = result ? latencyLine(result.sttLatencyMs, result.aiLatencyMs) : '';

  return (
    <div data-testid="file-transcribe-page" style={COLUMN}>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 16, alignItems: 'center' }}>
        <div style={{ flex: 1, minWidth: 200 }}>
          <h2 style={{ margin: 0, color: 'var(--text-primary)' }}>{t('fileTranscribe.title')}</h2>
          <div style={{ ...MUTED(14), marginTop: 4 }}>{t('fileTranscribe.subtitle')}</div>
        </div>
        <FileOptionsBar
          enableAIOptimize={ft.enableAIOptimize}
          onAIOptimizeChange={ft.setEnableAIOptimize}
          enableTranslate={ft.enableTranslate}
          onTranslateChange={ft.setEnableTranslate}
          translateTarget={ft.translateTarget}
          onShowLangSelector={() => ft.setShowLangSelector(true)}
          enableTimestamps={ft.enableTimestamps}
          onTimestampsChange={ft.setEnableTimestamps}
        />
      </div>

      <SceneSelector scene={ft.scene} onSceneChange={ft.setScene} />

      <PromptPanel
        keywords={ft.keywords}
        onKeywordsChange={ft.setKeywords}
        useGlobalPrompt={ft.useGlobalPrompt}
        onUseGlobalPromptChange={ft.setUseGlobalPrompt}
        globalUserNotes={ft.globalUserNotes}
        onGoToPromptSettings={onGoToPromptSettings}
        onEnableAIOptimize={() => ft.setEnableAIOptimize(true)}
      />

      {ft.ffmpegStatus && !ft.ffmpegStatus.available && (
        <Alert type="warning">
          <div data-testid="ffmpeg-warning" style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
            <strong>{t('fileTranscribe.ffmpegNotFound')}</strong>
            <span>{t('fileTranscribe.ffmpegRequired')}</span>
            <span style={{ fontSize: 12, opacity: 0.8 }}>
              {t('fileTranscribe.installCommand')}: <code>{FFMPEG_INSTALL_COMMAND}</code>
            </span>
          </div>
        </Alert>
      )}

      <Card>
        <FileDropzone fileInfo={ft.fileInfo} isDragOver={ft.isDragOver} onDragOver={ft.setIsDragOver} onSelectFile={() => void ft.selectFile()} />
      </Card>

      {ft.selectedFile && !ft.isProcessing && (
        <div style={{ display: 'flex', justifyContent: 'center' }} data-testid="file-start">
          <Button variant="primary" size="large" onClick={() => void ft.startTranscribe()}>
            {t('fileTranscribe.startTranscribe')}
          </Button>
        </div>
      )}

      {ft.isProcessing && <Progress stage={ft.stage} startedAt={ft.runStartedAt} />}

      {ft.error && (
        <Alert type="error">
          <div data-testid="file-error" style={{ whiteSpace: 'pre-wrap' }}>
            {ft.error}
          </div>
        </Alert>
      )}

      {ft.aiWarnings.map((w) => (
        <Alert key={w.step} type="warning">
          <div data-testid="ai-warning">
            {t(w.step === 'optimize' ? 'fileTranscribe.aiOptimizeFailed' : 'fileTranscribe.aiTranslateFailed', { error: w.message })}
          </div>
        </Alert>
      ))}

      {result && (
        <Card>
          <div data-testid="file-result" style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
            <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'baseline' }}>
              <h3 style={{ margin: 0, fontSize: 16, color: 'var(--text-primary)' }}>{t('fileTranscribe.result')}</h3>
              {latency && (
                <span data-testid="file-latency" style={MUTED(12)}>
                  {latency}
                </span>
              )}
            </div>
            {result.hasTimestamps && (result.segments ?? []).length > 0 ? (
              <SubtitleViewer
                result={result}
                showOptimized={ft.showOptimizedSubtitle}
                onToggleOptimized={ft.setShowOptimizedSubtitle}
                onCopy={(text) => void ft.copyText(text)}
                onExport={(type) => void ft.exportFile(type)}
              />
            ) : (
              <PlainResult ft={ft} />
            )}
          </div>
        </Card>
      )}

      {ft.showLangSelector && (
        <TranslateLanguagePicker
          value={ft.translateTarget}
          onChange={ft.setTranslateTarget}
          onClose={() => ft.setShowLangSelector(false)}
        />
      )}
    </div>
  );
}

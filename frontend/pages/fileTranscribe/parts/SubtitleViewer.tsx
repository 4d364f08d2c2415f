import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import styled from 'styled-components';
import { Button } from '../../components';
import type { FileTranscribeResult } from '../fileScenes';
import { formatMinutesSeconds, presentAiText, shownSubtitles, srtText, type SubtitleItem } from '../subtitles';
import { Pill, PillRow } from './pills';

export interface SubtitleViewerProps {
  result: FileTranscribeResult;
  showOptimized: boolean;
  onToggleOptimized: (on: boolean) => void;
  onCopy: (text: string) => void;
  onExport: (type: 'srt' | 'txt') => void;
}

const List = styled.div`
  max-height: 400px;
  overflow-y: auto;
  padding: 4px 16px;
  border-radius: 12px;
  background: var(--neu-bg);
  box-shadow: var(--neu-shadow-inset);
  cursor: pointer;
`;

const Row = styled.div<{ $last: boolean }>`
  padding: 12px 0;
  border-bottom: ${(p) => (p.$last ? 'none' : '1px solid var(--border-light, rgba(128, 128, 128, 0.2))')};
`;

export interface SubtitleRowProps {
  index: number;
  segment: SubtitleItem;
  isLast: boolean;
}

export function SubtitleRow({ index, segment, isLast }: SubtitleRowProps) {
  return (
    <Row $last={isLast} data-testid="subtitle-row">
      <div style={{ display: 'flex', alignItems: 'baseline', gap: 8 }}>
        <span style={{ color: 'var(--text-muted)', fontSize: 11, fontFamily: 'monospace' }}>{index + 1}</span>
        <span data-testid="subtitle-time" style={{ color: 'var(--accent)', fontSize: 12, fontFamily: 'monospace' }}>
          {formatMinutesSeconds(segment.start)} → {formatMinutesSeconds(segment.end)}
        </span>
      </div>
      <div data-testid="subtitle-text" style={{ fontSize: 14, lineHeight: 1.6, paddingLeft: 24, color: 'var(--text-primary)', whiteSpace: 'pre-wrap' }}>
        {segment.text}
      </div>
    </Row>
  );
}

/**
 * The timestamped result: the list of subtitles (the server's segments, or the AI text when it is
 * chosen), the choice between them, copying as SRT and the two exports. The exports write what
 * the list shows.
 */
export function SubtitleViewer({ result, showOptimized, onToggleOptimized, onCopy, onExport }: SubtitleViewerProps) {
  const { t } = useTranslation();
  const items = useMemo(() => shownSubtitles(result, showOptimized), [result, showOptimized]);
  const hasAi = presentAiText(result.optimizedText) !== null;
  return (
    <div data-testid="subtitle-viewer" style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
      {hasAi && (
        <PillRow $gap={8}>
          <Pill type="button" $selected={!showOptimized} aria-pressed={!showOptimized} onClick={() => onToggleOptimized(false)}>
            {t('subtitleViewer.originalSubtitle')}
          </Pill>
          <Pill type="button" $selected={showOptimized} aria-pressed={showOptimized} onClick={() => onToggleOptimized(true)}>
            {t('subtitleViewer.aiOptimizedSubtitle')}
          </Pill>
        </PillRow>
      )}
      <List title={t('subtitleViewer.clickToCopySRT')} onClick={() => onCopy(srtText(items, false))}>
        {items.map((item, i) => (
          <SubtitleRow key={i} index={i} segment={item} isLast={i === items.length - 1} />
        ))}
      </List>
      <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8 }}>
        <Button onClick={() => onExport('txt')}>{t('subtitleViewer.exportTXT')}</Button>
        <Button variant="primary" onClick={() => onExport('srt')}>
          {t('subtitleViewer.exportSRT')}
        </Button>
      </div>
    </div>
  );
}

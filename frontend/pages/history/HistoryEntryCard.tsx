import { memo } from 'react';
import { useTranslation } from 'react-i18next';
import { TranscriptCard } from '../components/TranscriptCard';
import { cardText, metaLine, type HistoryEntry } from './historyEntries';

export interface HistoryEntryCardProps {
  entry: HistoryEntry;
  showTokens: boolean;
  isPlaying: boolean;
  onDelete: (entry: HistoryEntry) => void;
  onPlay: (path: string) => void;
}

/** One record as a transcript card; drawn again only when its own inputs change. */
export const HistoryEntryCard = memo(function HistoryEntryCard({ entry, showTokens, isPlaying, onDelete, onPlay }: HistoryEntryCardProps) {
  const { t } = useTranslation();
  const text = cardText(entry);
  const path = entry.audioPath;
  return (
    <TranscriptCard
      fullWidth
      title={t(text.titleKey)}
      content={text.content}
      optimizedText={text.optimizedText}
      originalText={text.originalText}
      statusColor={text.statusColor}
      time={metaLine(entry, t, showTokens)}
      onDelete={() => onDelete(entry)}
      hasAudio={!!path}
      onPlayAudio={path ? () => onPlay(path) : undefined}
      isPlaying={isPlaying}
    />
  );
});

import { useTranslation } from 'react-i18next';
import styled from 'styled-components';
import { Button } from '../../components';
import { AUDIO_EXTENSIONS, VIDEO_EXTENSIONS } from '../fileScenes';
import type { FileInfo } from '../fileStorage';
import { formatDurationShort } from '../subtitles';

export interface FileDropzoneProps {
  fileInfo: FileInfo | null;
  isDragOver: boolean;
  onDragOver: (over: boolean) => void;
  onSelectFile: () => void;
}

const Zone = styled.div<{ $over: boolean }>`
  padding: 40px 20px;
  border-radius: 16px;
  border: 2px dashed ${(p) => (p.$over ? 'var(--accent)' : 'var(--border, rgba(128, 128, 128, 0.35))')};
  background: ${(p) => (p.$over ? 'color-mix(in srgb, var(--accent) 5%, transparent)' : 'transparent')};
  transition: all 0.2s ease;
  cursor: pointer;
  text-align: center;
  display: flex;
  flex-direction: column;
  align-items: center;
  gap: 8px;
`;

/** "视频 · 1:05 · 3.2 MB": the kind, then the duration and the size when they are known. */
export function fileDetailsLine(info: FileInfo, kind: string): string {
  let line = `${kind} ·`;
  if (info.durationMs > 0) line += ` ${formatDurationShort(info.durationMs)} ·`;
  if (info.fileSizeMb > 0) line += ` ${info.fileSizeMb.toFixed(1)} MB`;
  return line;
}

/**
 * The file area: a click opens the file dialog. Its drag events only light it up; the dropped
 * file itself arrives through the shell's drop event, wherever on the window it is let go.
 */
export function FileDropzone({ fileInfo, isDragOver, onDragOver, onSelectFile }: FileDropzoneProps) {
  const { t } = useTranslation();
  const icon = fileInfo ? (fileInfo.hasVideo ? '🎬' : '🎵') : '📁';
  return (
    <Zone
      $over={isDragOver}
      data-testid="file-dropzone"
      data-drag-over={isDragOver}
      onClick={onSelectFile}
      onDragOver={(e) => {
        e.preventDefault();
        onDragOver(true);
      }}
      onDragLeave={() => onDragOver(false)}
      onDrop={(e) => {
        e.preventDefault();
        onDragOver(false);
      }}
    >
      <div style={{ fontSize: 48, lineHeight: 1.2 }}>{icon}</div>
      {fileInfo ? (
        <>
          <div data-testid="file-name" style={{ fontSize: 16, fontWeight: 500, color: 'var(--text-primary)', wordBreak: 'break-all' }}>
            {fileInfo.name}
          </div>
          <div data-testid="file-details" style={{ fontSize: 14, color: 'var(--text-muted)' }}>
            {fileDetailsLine(fileInfo, t(fileInfo.hasVideo ? 'fileTranscribe.video' : 'fileTranscribe.audio'))}
          </div>
          <div onClick={(e) => e.stopPropagation()}>
            <Button size="small" onClick={onSelectFile}>
              {t('fileTranscribe.reselect')}
            </Button>
          </div>
        </>
      ) : (
        <>
          <div style={{ fontSize: 16, color: 'var(--text-primary)' }}>{t('fileTranscribe.dropzoneHint')}</div>
          <div style={{ fontSize: 13, color: 'var(--text-muted)' }}>
            {`${t('fileTranscribe.supportedFormats')}: ${AUDIO_EXTENSIONS.join(', ')}, ${VIDEO_EXTENSIONS.join(', ')}`}
          </div>
        </>
      )}
    </Zone>
  );
}

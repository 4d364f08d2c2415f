import { useState, type MouseEvent, type ReactNode } from 'react';
import './TranscriptCard.css';

export type CopyKind = 'content' | 'optimized' | 'original';

export interface TranscriptCardProps {
  title?: string;
  content?: string;
  optimizedText?: string;
  originalText?: string;
  time?: string;
  statusColor?: string;
  showDelete?: boolean;
  onDelete?: () => void;
  onClick?: () => void;
  children?: ReactNode;
  fullWidth?: boolean;
  hasAudio?: boolean;
  onPlayAudio?: () => void;
  isPlaying?: boolean;
}

export interface TranscriptCardViewProps extends TranscriptCardProps {
  copiedType?: CopyKind | null;
  onCopyContent?: () => void;
  onCopyOptimized?: () => void;
  onCopyOriginal?: () => void;
}

/** Originals longer than this many UTF-16 code units get an expand button. */
export const ORIGINAL_EXPAND_LIMIT = 40;

const filled = (text: string | undefined): text is string => typeof text === 'string' && text !== '';

/** Runs a control's own action without letting the click reach the card. */
const only = (action: (() => void) | undefined) => (e: MouseEvent) => {
  e.stopPropagation();
  action?.();
};

function CopyBox({
  kind,
  copied,
  className,
  tooltip,
  onCopy,
  children,
}: {
  kind: CopyKind;
  copied: boolean;
  className: string;
  tooltip: string;
  onCopy: (() => void) | undefined;
  children: ReactNode;
}) {
  return (
    <div
      className={`transcript-card__box ${className}${copied ? ' transcript-card__box--copied' : ''}`}
      data-copy={kind}
      title={tooltip}
      onClick={only(onCopy)}
    >
      {children}
      <span className="transcript-card__hint">{copied ? '✓ 已复制' : '点击复制'}</span>
    </div>
  );
}

/** The card drawn from its props alone; `TranscriptCard` supplies the copy state and actions. */
export function TranscriptCardView({
  title,
  content,
  optimizedText,
  originalText,
  time,
  statusColor = '#1677ff',
  showDelete = true,
  onDelete,
  onClick,
  children,
  fullWidth = true,
  hasAudio = false,
  onPlayAudio,
  isPlaying = false,
  copiedType = null,
  onCopyContent,
  onCopyOptimized,
  onCopyOriginal,
}: TranscriptCardViewProps) {
  const [expanded, setExpanded] = useState(false);
  const canExpand = filled(originalText) && originalText.length > ORIGINAL_EXPAND_LIMIT;
  const canDelete = showDelete && !!onDelete;
  const canPlay = hasAudio && !!onPlayAudio;

  return (
    <div
      className={`transcript-card ${fullWidth ? 'transcript-card--full' : 'transcript-card--fit'}`}
      data-testid="transcript-card"
      onClick={onClick}
    >
      <span className="transcript-card__dot" style={{ background: statusColor }} />
      <div className="transcript-card__body">
        {(filled(title) || canExpand || canDelete) && (
          <div className="transcript-card__header">
            {filled(title) && <span className="transcript-card__title">{title}</span>}
            <div className="transcript-card__actions">
              {canExpand && (
                <button type="button" className="transcript-card__link" onClick={only(() => setExpanded((v) => !v))}>
                  {expanded ? '收起原文' : '展开原文'}
                </button>
              )}
              {canDelete && (
                <button type="button" className="transcript-card__link transcript-card__delete" onClick={only(onDelete)}>
                  删除
                </button>
              )}
            </div>
          </div>
        )}
        {filled(content) && (
          <CopyBox kind="content" copied={copiedType === 'content'} className="transcript-card__content" tooltip="点击复制" onCopy={onCopyContent}>
            {content}
          </CopyBox>
        )}
        {filled(optimizedText) && (
          <CopyBox
            kind="optimized"
            copied={copiedType === 'optimized'}
            className="transcript-card__secondary transcript-card__optimized"
            tooltip="点击复制AI优化文本"
            onCopy={onCopyOptimized}
          >
            <span className="transcript-card__label">AI 优化：</span>
            <span className="transcript-card__line">{optimizedText}</span>
          </CopyBox>
        )}
        {filled(originalText) && (
          <CopyBox
            kind="original"
            copied={copiedType === 'original'}
            className="transcript-card__secondary transcript-card__original"
            tooltip="点击复制原文"
            onCopy={onCopyOriginal}
          >
            <span className="transcript-card__label">原文：</span>
            <span className={`transcript-card__line${expanded ? ' transcript-card__line--whole' : ''}`}>{originalText}</span>
          </CopyBox>
        )}
        {children}
        {(filled(time) || canPlay) && (
          <div className="transcript-card__footer">
            {filled(time) && <span className="transcript-card__meta">{time}</span>}
            {canPlay && (
              <button
                type="button"
                className={`transcript-card__play${isPlaying ? ' transcript-card__play--stop' : ''}`}
                title={isPlaying ? '停止播放' : '播放录音'}
                onClick={only(onPlayAudio)}
              >
                {isPlaying ? '■ 停止' : '▶ 播放'}
              </button>
            )}
          </div>
        )}
      </div>
    </div>
  );
}

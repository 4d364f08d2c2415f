import { useEffect, useRef, useState } from 'react';
import styled from 'styled-components';

export interface ResultCardProps {
  /** The final text of the dictation. */
  content: string;
  optimizedText?: string;
  /** The recognised text before post-processing. */
  originalText?: string;
  originalLabel?: string;
  optimizedLabel?: string;
  statusColor?: string;
  showTitle?: boolean;
  title?: string;
  /** The main box copies the raw text and the main text together. */
  enableBilingualCopy?: boolean;
}

type CopiedBox = 'content' | 'optimized' | 'original' | null;

export const COPIED_MARK_MS = 1500;

/** What a click on the main box copies. */
export function mainCopyText(content: string, originalText: string | undefined, bilingual: boolean): string {
  return bilingual && originalText ? `${originalText}\n${content}` : content;
}

const Root = styled.div`
  width: 100%;

  .card {
    width: 100%;
    box-sizing: border-box;
    border-radius: 12px;
    background: var(--card-hover-bg, #f2f3f7);
    border: 1.5px solid var(--card-hover-border, #f2f3f7);
    box-shadow: var(--card-hover-shadow, 0.75em 0.75em 1em #d8dae0b1, -0.5em -0.5em 0.75em #ffffff);
    color: var(--card-hover-text, #333);
    transition: all 0.2s ease;
  }
  .container {
    display: flex;
    gap: 0.75rem;
    padding: 1rem 1.25rem;
  }
  .status-ind {
    width: 8px;
    height: 8px;
    border-radius: 50%;
    margin-top: 0.25rem;
    flex-shrink: 0;
  }
  .right {
    flex: 1;
    min-width: 0;
    display: flex;
    flex-direction: column;
    gap: 0.75rem;
  }
  .text-title {
    font-size: 15px;
    font-weight: 600;
  }
  .copyable-box {
    position: relative;
    padding: 10px 12px;
    border-radius: 8px;
    background: var(--neu-bg);
    box-shadow: inset 2px 2px 5px var(--neu-shadow-dark), inset -2px -2px 5px var(--neu-shadow-light);
    cursor: pointer;
    transition: all 0.2s ease;
  }
  .copyable-box:hover {
    background: var(--neu-secondary-bg);
  }
  .copyable-box.secondary,
  .copyable-box.original {
    background: var(--neu-secondary-bg);
    box-shadow: inset 1px 1px 3px var(--neu-shadow-dark), inset -1px -1px 3px var(--neu-shadow-light);
    display: flex;
    align-items: baseline;
    padding-right: 62px;
  }
  .copyable-box.secondary {
    opacity: 0.9;
  }
  .copyable-box.original {
    opacity: 0.75;
  }
  .copyable-box.secondary:hover,
  .copyable-box.original:hover {
    opacity: 1;
  }
  .copyable-box.copied {
    background: #d1fae5;
  }
  .content-text {
    font-size: 14px;
    line-height: 1.5;
    white-space: pre-wrap;
    overflow-wrap: anywhere;
    padding-right: 50px;
  }
  .original-label,
  .original-text {
    font-size: 13px;
    color: #64748b;
  }
  .original-label {
    flex-shrink: 0;
  }
  .original-text {
    min-width: 0;
    white-space: nowrap;
    overflow: hidden;
    text-overflow: ellipsis;
  }
  .copy-hint {
    position: absolute;
    right: 12px;
    top: 50%;
    transform: translateY(-50%);
    font-size: 11px;
    color: #94a3b8;
    opacity: 0;
    transition: opacity 0.2s ease;
    pointer-events: none;
  }
  .copyable-box:hover .copy-hint,
  .copyable-box.copied .copy-hint {
    opacity: 1;
  }
  .copyable-box.copied .copy-hint {
    color: #10b981;
  }
`;

/** One dictation result: the main text and the AI and raw texts, each box copying its own text on a click. */
export function ResultCard({
  content,
  optimizedText,
  originalText,
  originalLabel = 'ASR 原文',
  optimizedLabel = 'AI 优化',
  statusColor = '#10b981',
  showTitle = true,
  title = '转写结果',
  enableBilingualCopy = false,
}: ResultCardProps) {
  const [copied, setCopied] = useState<CopiedBox>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  const copy = async (text: string, box: Exclude<CopiedBox, null>) => {
    if (!text) return;
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      // A refused write leaves the box as it was; the user can click again.
      return;
    }
    // The write may end after the card was removed: no timer may outlive it.
    if (!mounted.current) return;
    setCopied(box);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(null);
    }, COPIED_MARK_MS);
  };

  const bilingual = enableBilingualCopy && !!originalText;
  const mainHint = bilingual ? '点击复制双语' : '点击复制';
  const boxClass = (base: string, box: CopiedBox) => (copied === box ? `${base} copied` : base);
  const hint = (box: CopiedBox, text: string) => <span className="copy-hint">{copied === box ? '✓ 已复制' : text}</span>;

  // The AI and raw texts: a label and one line of text, cut when it does not fit, copied whole.
  const secondaryBox = (box: 'optimized' | 'original', base: string, label: string, text: string, tooltip: string) => (
    <div className={boxClass(base, box)} data-box={box} title={tooltip} onClick={() => void copy(text, box)}>
      <span className="original-label">{label}：</span>
      <span className="original-text">{text}</span>
      {hint(box, '点击复制')}
    </div>
  );

  return (
    <Root>
      <div className="card" data-testid="result-card">
        <div className="container">
          <div className="left">
            <div className="status-ind" data-testid="result-status" style={{ background: statusColor }} />
          </div>
          <div className="right">
            {showTitle && <div className="text-title">{title}</div>}
            <div
              className={boxClass('copyable-box', 'content')}
              data-box="content"
              title={mainHint}
              onClick={() => void copy(mainCopyText(content, originalText, enableBilingualCopy), 'content')}
            >
              <div className="content-text">{content}</div>
              {hint('content', mainHint)}
            </div>
            {optimizedText
              ? secondaryBox('optimized', 'copyable-box secondary', optimizedLabel, optimizedText, '点击复制AI优化文本')
              : null}
            {originalText ? secondaryBox('original', 'copyable-box original', originalLabel, originalText, '点击复制原文') : null}
          </div>
        </div>
      </div>
    </Root>
  );
}

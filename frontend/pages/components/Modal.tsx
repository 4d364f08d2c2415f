import type { ReactNode } from 'react';
import './Modal.css';

export interface ModalProps {
  open?: boolean;
  onClose?: () => void;
  title?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  width?: number | string;
  maskClosable?: boolean;
  showClose?: boolean;
  statusColor?: string;
}

const present = (v: ReactNode) => v !== undefined && v !== null && v !== false;

/** A dialog card over a dimmed mask. It never closes itself: `onClose` asks the caller to. */
export function Modal({
  open = false,
  onClose,
  title,
  children,
  footer,
  width = 400,
  maskClosable = true,
  showClose = true,
  statusColor,
}: ModalProps) {
  if (!open) return null;
  const hasTitle = present(title);
  return (
    <div
      className="modal-overlay"
      onClick={(e) => {
        if (e.target === e.currentTarget && maskClosable) onClose?.();
      }}
    >
      <div className="modal-card" role="dialog" aria-modal="true" style={{ width: typeof width === 'number' ? `${width}px` : width }}>
        {(hasTitle || showClose) && (
          <div className="modal-header">
            <div className="modal-header__left">
              {statusColor && <span className="modal-status-dot" style={{ background: statusColor }} />}
              {hasTitle && <span className="modal-title">{title}</span>}
            </div>
            {showClose && (
              <button type="button" className="modal-close" aria-label="close" onClick={() => onClose?.()}>
                <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" aria-hidden="true">
                  <path d="M18 6 6 18M6 6l12 12" />
                </svg>
              </button>
            )}
          </div>
        )}
        <div className="modal-body">{children}</div>
        {present(footer) && <div className="modal-footer">{footer}</div>}
      </div>
    </div>
  );
}

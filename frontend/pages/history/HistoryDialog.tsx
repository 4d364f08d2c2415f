import type { ReactNode } from 'react';

export interface HistoryDialogProps {
  title: ReactNode;
  /** The title in the error colour (confirmations of deletion). */
  danger?: boolean;
  onClose: () => void;
  children?: ReactNode;
  footer?: ReactNode;
  testId?: string;
}

/** A centred panel over a dimmed overlay; a click on the overlay outside the panel asks to close. */
export function HistoryDialog({ title, danger = false, onClose, children, footer, testId }: HistoryDialogProps) {
  return (
    <div
      className="history-dialog__overlay"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="history-dialog" role="dialog" aria-modal="true" data-testid={testId}>
        <div className={`history-dialog__title${danger ? ' history-dialog__title--danger' : ''}`}>{title}</div>
        <div className="history-dialog__body">{children}</div>
        {footer && <div className="history-dialog__footer">{footer}</div>}
      </div>
    </div>
  );
}

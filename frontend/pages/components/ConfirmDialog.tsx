import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from './Button';
import { PortalModal } from './PortalModal';

export interface ConfirmDialogProps {
  open: boolean;
  title: ReactNode;
  message: ReactNode;
  /** The confirming button's text; `common.confirm` when not given. */
  confirmText?: ReactNode;
  onConfirm: () => void;
  onCancel: () => void;
  /** While the confirmed action runs: the confirming button is disabled, so it cannot run twice. */
  busy?: boolean;
}

/** Asks before an action that cannot be undone. Escape, the mask and the close button cancel. */
export function ConfirmDialog({ open, title, message, confirmText, onConfirm, onCancel, busy = false }: ConfirmDialogProps) {
  const { t } = useTranslation();
  return (
    <PortalModal
      open={open}
      onClose={onCancel}
      title={title}
      footer={
        <>
          <Button size="small" onClick={onCancel}>
            {t('common.cancel')}
          </Button>
          <Button size="small" variant="danger" disabled={busy} onClick={onConfirm}>
            {confirmText ?? t('common.confirm')}
          </Button>
        </>
      }
    >
      <div style={{ fontSize: 14, lineHeight: 1.6, color: 'var(--text-primary)' }}>{message}</div>
    </PortalModal>
  );
}

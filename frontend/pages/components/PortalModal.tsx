import { useEffect } from 'react';
import { createPortal } from 'react-dom';
import { Modal, type ModalProps } from './Modal';

/**
 * A `Modal` drawn straight into the document body. While open, Escape closes it wherever the
 * focus is, and the page behind it cannot scroll.
 */
export function PortalModal(props: ModalProps) {
  const { open = false, onClose } = props;

  useEffect(() => {
    if (!open) return undefined;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose?.();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open, onClose]);

  useEffect(() => {
    if (!open) return undefined;
    const previous = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    return () => {
      document.body.style.overflow = previous;
    };
  }, [open]);

  if (!open) return null;
  return createPortal(<Modal {...props} />, document.body);
}

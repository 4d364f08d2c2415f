import type { MouseEvent, ReactNode } from 'react';

export type AlertType = 'success' | 'warning' | 'error' | 'info';

export interface AlertProps {
  type: AlertType;
  children?: ReactNode;
  closable?: boolean;
  onClose?: (event: MouseEvent<HTMLButtonElement>) => void;
}

const ACCENTS: Record<AlertType, string> = {
  success: 'var(--success)',
  error: 'var(--error)',
  warning: 'var(--warning)',
  info: 'var(--neu-primary)',
};

/** An inline message line. It never hides itself: the caller stops drawing it. */
export function Alert({ type, children, closable = false, onClose }: AlertProps) {
  // An unknown type is drawn as info.
  const accent = ACCENTS[type] ?? ACCENTS.info;
  return (
    <div
      role="alert"
      data-alert-type={type}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '12px 16px',
        background: 'var(--neu-bg)',
        boxShadow: 'inset 2px 2px 4px var(--neu-shadow-dark), inset -2px -2px 4px var(--neu-shadow-light)',
        borderLeft: `4px solid ${accent}`,
        borderRadius: 8,
        fontSize: 14,
      }}
    >
      <svg
        width="20"
        height="20"
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        strokeWidth="2"
        strokeLinecap="round"
        style={{ color: accent, flexShrink: 0 }}
        aria-hidden="true"
      >
        <circle cx="12" cy="12" r="10" />
        <path d="M12 12v4" />
        <path d="M12 8h.01" />
      </svg>
      <div style={{ flex: 1, color: 'var(--text-primary)' }}>{children}</div>
      {closable && (
        <button
          type="button"
          aria-label="close"
          onClick={onClose}
          style={{ background: 'transparent', border: 'none', color: 'var(--text-muted)', cursor: 'pointer', padding: 4, display: 'flex' }}
        >
          <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" aria-hidden="true">
            <path d="M18 6 6 18M6 6l12 12" />
          </svg>
        </button>
      )}
    </div>
  );
}

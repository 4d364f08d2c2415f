import { useTranslation } from 'react-i18next';
import { CheckIcon, CrossIcon, WarningIcon } from './icons';
import { formatElapsed, useStatusPill, type PillInputs, type PillState } from './useStatusPill';

const LOOKS: Record<PillState, { color: string; background: string; icon: 'dot' | 'cross' | 'check' | 'warning' }> = {
  recording: { color: '#ef4444', background: 'rgba(239, 68, 68, 0.10)', icon: 'dot' },
  transcribing: { color: '#3b82f6', background: 'rgba(59, 130, 246, 0.10)', icon: 'dot' },
  cancelled: { color: '#f59e0b', background: 'rgba(245, 158, 11, 0.10)', icon: 'cross' },
  completed: { color: '#16a34a', background: 'rgba(22, 163, 74, 0.10)', icon: 'check' },
  timeout: { color: '#dc2626', background: 'rgba(220, 38, 38, 0.10)', icon: 'warning' },
  ready: { color: 'var(--text-secondary, #64748b)', background: 'var(--bg-secondary, rgba(100, 116, 139, 0.06))', icon: 'dot' },
};

export function StatusPill(props: PillInputs & { recordingElapsedMs: number }) {
  const { t } = useTranslation();
  const { state, dimmed } = useStatusPill(props);
  const look = LOOKS[state];
  const text = state === 'recording' ? `${t('status.recording')} ${formatElapsed(props.recordingElapsedMs)}` : t(`status.${state}`);
  return (
    <div
      data-testid="status-pill"
      data-state={state}
      style={{
        position: 'relative',
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        marginTop: 8,
        padding: '8px 12px',
        borderRadius: 10,
        fontSize: 12,
        fontWeight: 600,
        minHeight: 28,
        boxSizing: 'border-box',
        color: look.color,
        background: look.background,
        transition: 'all 0.25s',
      }}
    >
      <div
        aria-hidden="true"
        data-testid="status-pill-overlay"
        style={{
          position: 'absolute',
          inset: 0,
          borderRadius: 10,
          background: 'var(--theme-sidebar-bg, #fff)',
          opacity: dimmed ? 0.7 : 0,
          transition: 'opacity 0.15s',
          pointerEvents: 'none',
        }}
      />
      <span style={{ position: 'relative', display: 'flex', alignItems: 'center' }}>
        {look.icon === 'dot' && <span style={{ width: 10, height: 10, borderRadius: '50%', background: look.color, display: 'inline-block' }} />}
        {look.icon === 'cross' && <CrossIcon />}
        {look.icon === 'check' && <CheckIcon />}
        {look.icon === 'warning' && <WarningIcon />}
      </span>
      <span style={{ position: 'relative' }}>{text}</span>
    </div>
  );
}

import type { CSSProperties, MouseEvent, ReactNode } from 'react';

export interface OptionCardProps {
  selected?: boolean;
  onClick?: (event: MouseEvent<HTMLDivElement>) => void;
  disabled?: boolean;
  loading?: boolean;
  title?: ReactNode;
  description?: ReactNode;
  badge?: ReactNode;
  leftContent?: ReactNode;
  rightContent?: ReactNode;
  style?: CSSProperties;
}

const PRIMARY = 'var(--primary, #007AFF)';
const present = (v: ReactNode) => v !== undefined && v !== null && v !== false;

/** One selectable row of a single-choice list. */
export function OptionCard({
  selected = false,
  onClick,
  disabled = false,
  loading = false,
  title,
  description,
  badge,
  leftContent,
  rightContent,
  style,
}: OptionCardProps) {
  const clickable = !disabled && !loading && !!onClick;
  return (
    <div
      role="option"
      aria-selected={selected}
      aria-disabled={disabled || loading}
      onClick={clickable ? onClick : undefined}
      style={{
        padding: '12px 14px',
        borderRadius: 10,
        marginBottom: 8,
        transition: 'all 0.15s ease',
        border: selected ? `2px solid ${PRIMARY}` : '1px solid var(--border-color, rgba(0,0,0,0.1))',
        background: selected ? 'rgba(0, 122, 255, 0.1)' : 'var(--bg-secondary, rgba(0,0,0,0.02))',
        boxShadow: selected ? '0 2px 8px rgba(0, 122, 255, 0.15)' : 'none',
        cursor: clickable ? 'pointer' : disabled ? 'not-allowed' : 'default',
        opacity: disabled ? 0.5 : loading ? 0.7 : 1,
        ...style,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
        {leftContent}
        <span
          aria-hidden="true"
          style={{
            width: 18,
            height: 18,
            boxSizing: 'border-box',
            borderRadius: '50%',
            flexShrink: 0,
            border: selected ? `2px solid ${PRIMARY}` : '2px solid var(--border-color, rgba(0,0,0,0.2))',
            background: selected ? PRIMARY : 'transparent',
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            transition: 'all 0.15s ease',
          }}
        >
          {selected && <span style={{ width: 8, height: 8, borderRadius: '50%', background: '#fff' }} />}
        </span>
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ display: 'flex', alignItems: 'center', gap: 8, flexWrap: 'wrap' }}>
            <span
              style={{
                fontWeight: selected ? 600 : 500,
                fontSize: 14,
                color: selected ? PRIMARY : 'var(--text-primary)',
              }}
            >
              {title}
            </span>
            {present(badge) && (
              <span
                style={{
                  fontSize: 10,
                  padding: '2px 6px',
                  borderRadius: 4,
                  background: 'rgba(46, 204, 113, 0.15)',
                  color: '#2ecc71',
                  fontWeight: 500,
                }}
              >
                {badge}
              </span>
            )}
            {loading ? (
              <span style={{ fontSize: 12, color: 'var(--text-muted)' }}>验证中...</span>
            ) : (
              selected && <span style={{ fontSize: 12, color: PRIMARY }}>✓ 已选择</span>
            )}
          </div>
          {present(description) && (
            <div style={{ fontSize: 12, color: 'var(--text-tertiary)', marginTop: 4, lineHeight: 1.4 }}>{description}</div>
          )}
        </div>
        {rightContent}
      </div>
    </div>
  );
}

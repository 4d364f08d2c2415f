import type { CSSProperties, MouseEvent, ReactNode } from 'react';

export interface CardProps {
  children?: ReactNode;
  title?: ReactNode;
  subtitle?: ReactNode;
  hoverable?: boolean;
  selected?: boolean;
  onClick?: (event: MouseEvent<HTMLDivElement>) => void;
  style?: CSSProperties;
}

const present = (v: ReactNode) => v !== undefined && v !== null && v !== false;

/** The panel that groups a page's content under a title. */
export function Card({ children, title, subtitle, hoverable = false, selected = false, onClick, style }: CardProps) {
  const restingShadow = selected ? '0 0 0 2px var(--accent)' : 'none';
  const hasSubtitle = present(subtitle);
  return (
    <div
      style={{
        background: 'var(--theme-container-bg)',
        borderRadius: 12,
        padding: 16,
        border: selected ? '1px solid var(--accent)' : '1px solid var(--border)',
        boxShadow: restingShadow,
        cursor: onClick ? 'pointer' : 'default',
        transition: 'all 0.2s ease',
        ...style,
      }}
      onClick={onClick}
      onMouseEnter={
        hoverable
          ? (e) => {
              e.currentTarget.style.transform = 'translateY(-2px)';
              e.currentTarget.style.boxShadow = '0 4px 12px rgba(0, 0, 0, 0.15)';
            }
          : undefined
      }
      onMouseLeave={
        hoverable
          ? (e) => {
              e.currentTarget.style.transform = '';
              e.currentTarget.style.boxShadow = restingShadow;
            }
          : undefined
      }
    >
      {present(title) && (
        <h3
          style={{
            color: 'var(--theme-text, #1e293b)',
            fontSize: 16,
            fontWeight: 600,
            margin: 0,
            marginBottom: hasSubtitle ? 4 : 12,
          }}
        >
          {title}
        </h3>
      )}
      {hasSubtitle && <p style={{ color: 'var(--text-muted)', fontSize: 12, margin: 0, marginBottom: 12 }}>{subtitle}</p>}
      {children}
    </div>
  );
}

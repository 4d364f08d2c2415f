import styled, { css, keyframes } from 'styled-components';

export type ToastType = 'success' | 'error' | 'warning' | 'info';

export const TOAST_COLORS: Record<ToastType, string> = {
  success: 'var(--success, #22c55e)',
  error: 'var(--error, #ef4444)',
  warning: 'var(--warning, #f59e0b)',
  // The style sheet defines no --primary, so info notices keep their fallback in every skin.
  info: 'var(--primary, #3b82f6)',
};

export const TOAST_MARKS: Record<ToastType, string> = {
  success: '✓',
  error: '✕',
  warning: '⚠',
  info: 'ℹ',
};

const slideIn = keyframes`
  from { transform: translateX(100%); opacity: 0; }
  to { transform: translateX(0); opacity: 1; }
`;

const slideOut = keyframes`
  from { transform: translateX(0); opacity: 1; }
  to { transform: translateX(100%); opacity: 0; }
`;

export const Stack = styled.div`
  position: fixed;
  top: 16px;
  right: 16px;
  z-index: 9999;
  display: flex;
  flex-direction: column;
  gap: 8px;
  max-width: 360px;
  pointer-events: none;
`;

export const Notice = styled.div<{ $color: string; $leaving: boolean }>`
  pointer-events: auto;
  display: flex;
  align-items: flex-start;
  gap: 10px;
  padding: 12px 14px;
  border-radius: 10px;
  background: var(--neu-bg);
  box-shadow:
    6px 6px 12px var(--neu-shadow-dark),
    -6px -6px 12px var(--neu-shadow-light),
    0 4px 12px rgba(0, 0, 0, 0.15);
  border-left: 3px solid ${(p) => p.$color};
  ${(p) =>
    p.$leaving
      ? css`
          animation: ${slideOut} 0.3s ease forwards;
        `
      : css`
          animation: ${slideIn} 0.3s ease;
        `}
`;

export const Mark = styled.span<{ $color: string }>`
  flex-shrink: 0;
  width: 20px;
  height: 20px;
  border-radius: 50%;
  background: ${(p) => p.$color};
  color: #ffffff;
  font-size: 12px;
  font-weight: bold;
  display: flex;
  align-items: center;
  justify-content: center;
`;

export const Message = styled.div`
  flex: 1;
  min-width: 0;
  font-size: 13px;
  line-height: 1.4;
  color: var(--text-primary);
  overflow-wrap: anywhere;
  word-break: break-word;
`;

export const CloseButton = styled.button`
  flex-shrink: 0;
  width: 20px;
  height: 20px;
  padding: 0;
  border: none;
  background: transparent;
  font-size: 16px;
  line-height: 1;
  border-radius: 4px;
  color: var(--text-tertiary);
  transition:
    background 0.15s,
    color 0.15s;

  &:hover {
    background: var(--neu-secondary-bg);
    color: var(--text-primary);
  }
`;

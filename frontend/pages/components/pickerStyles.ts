// The look shared by the language pickers and the custom language dialog: a dimmed backdrop with
// a centred panel, pill chips, and a footer with the actions.
import styled, { css } from 'styled-components';

export const Backdrop = styled.div`
  position: fixed;
  inset: 0;
  z-index: 1000;
  display: flex;
  align-items: center;
  justify-content: center;
  background: rgba(0, 0, 0, 0.4);
`;

export const Panel = styled.div<{ $maxWidth: number; $tall: boolean }>`
  display: flex;
  flex-direction: column;
  width: 90%;
  max-width: ${(p) => p.$maxWidth}px;
  ${(p) =>
    p.$tall
      ? css`
          height: 80vh;
        `
      : css`
          max-height: 90vh;
        `}
  overflow: hidden;
  border-radius: 16px;
  background: var(--neu-bg, #e8e8e8);
  color: var(--text-primary);
  box-shadow: 0 10px 40px rgba(0, 0, 0, 0.2);
  font-family: var(--font-family);
`;

export const Header = styled.div`
  padding: 20px 24px 16px;
  border-bottom: 1px solid var(--border, #e0e0e0);
`;

export const Title = styled.h3`
  display: flex;
  align-items: center;
  gap: 8px;
  margin: 0;
  font-size: 18px;
  font-weight: 600;
  color: var(--text-primary);
`;

export const Subtitle = styled.p`
  margin: 4px 0 0;
  font-size: 13px;
  color: var(--text-secondary);
`;

export const ChipRow = styled.div`
  display: flex;
  flex-wrap: wrap;
  gap: 8px;
`;

/** A pill; `$active` marks the current one. */
export const Chip = styled.button<{ $active?: boolean }>`
  padding: 4px 12px;
  border-radius: 16px;
  border: 1px solid var(--border, #e0e0e0);
  background: var(--neu-bg, #e8e8e8);
  color: var(--text-secondary);
  font-size: 12px;
  font-family: inherit;
  line-height: 1.5;
  cursor: pointer;
  transition: all 0.2s ease;

  ${(p) =>
    p.$active &&
    css`
      border-color: var(--success);
      color: var(--success);
      background: var(--success-light);
    `}

  &:hover {
    border-color: var(--success);
    color: var(--success);
  }
`;

export const Footer = styled.div`
  display: flex;
  align-items: center;
  justify-content: space-between;
  gap: 12px;
  padding: 14px 24px;
  border-top: 1px solid var(--border, #e0e0e0);
`;

export const FooterActions = styled.div`
  display: flex;
  gap: 10px;
  margin-left: auto;
`;

// The pill buttons of the scene row and of the subtitle viewer's text choice.
import styled, { css } from 'styled-components';

export const PillRow = styled.div<{ $gap: number }>`
  display: flex;
  flex-wrap: wrap;
  gap: ${(p) => p.$gap}px;
`;

export const Pill = styled.button<{ $selected: boolean }>`
  padding: 8px 16px;
  border: none;
  border-radius: 20px;
  font-size: 13px;
  font-family: var(--font-family);
  cursor: pointer;
  transition: all 0.2s ease;
  ${(p) =>
    p.$selected
      ? css`
          background: var(--accent);
          color: #ffffff;
          font-weight: 600;
          box-shadow: 0 4px 12px var(--accent-light);
        `
      : css`
          background: var(--neu-bg);
          color: var(--text-secondary);
          font-weight: 400;
          box-shadow: var(--neu-shadow);
        `}
`;

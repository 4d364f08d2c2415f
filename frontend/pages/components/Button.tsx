import type { CSSProperties, MouseEvent, ReactNode } from 'react';
import styled, { css } from 'styled-components';

export type ButtonVariant = 'default' | 'primary' | 'secondary' | 'danger';
export type ControlSize = 'small' | 'medium' | 'large';

export interface ButtonProps {
  children?: ReactNode;
  variant?: ButtonVariant | string;
  size?: ControlSize | string;
  onClick?: (event: MouseEvent<HTMLButtonElement>) => void;
  disabled?: boolean;
  style?: CSSProperties;
}

const SIZES: Record<ControlSize, { padding: string; fontSize: string }> = {
  small: { padding: '0.4em 0.9em', fontSize: '12px' },
  medium: { padding: '0.6em 1.4em', fontSize: '14px' },
  large: { padding: '0.8em 1.8em', fontSize: '16px' },
};

interface Scheme {
  text: string;
  bg: string;
  dark: string;
  light: string;
  solid: boolean; // primary and danger have the tighter light shadow
}

const VARIANTS: Record<ButtonVariant, Scheme> = {
  default: { text: 'var(--neu-text)', bg: 'var(--neu-bg)', dark: 'var(--neu-shadow-dark)', light: 'var(--neu-shadow-light)', solid: false },
  primary: {
    text: '#ffffff',
    bg: 'var(--neu-primary-bg)',
    dark: 'var(--neu-primary-shadow-dark)',
    light: 'var(--neu-primary-shadow-light)',
    solid: true,
  },
  secondary: {
    text: 'var(--neu-secondary-text)',
    bg: 'var(--neu-secondary-bg)',
    dark: 'var(--neu-secondary-shadow-dark)',
    light: 'var(--neu-shadow-light)',
    solid: false,
  },
  danger: {
    text: '#ffffff',
    bg: 'var(--neu-danger-bg)',
    dark: 'var(--neu-danger-shadow-dark)',
    light: 'var(--neu-danger-shadow-light)',
    solid: true,
  },
};

export function buttonVariant(v: unknown): ButtonVariant {
  return typeof v === 'string' && Object.prototype.hasOwnProperty.call(VARIANTS, v) ? (v as ButtonVariant) : 'default';
}

export function controlSize(s: unknown): ControlSize {
  return s === 'small' || s === 'large' ? s : 'medium';
}

/** An inline style that sets any width makes the button span its box. */
function setsWidth(style: CSSProperties | undefined): boolean {
  return !!style && Object.keys(style).some((k) => k.toLowerCase().includes('width'));
}

const Outer = styled.div<{ $block: boolean }>`
  display: ${(p) => (p.$block ? 'block' : 'inline-block')};
`;

const Inner = styled.button<{ $scheme: Scheme; $size: ControlSize }>`
  ${({ $scheme: s, $size }) => css`
    width: 100%;
    padding: ${SIZES[$size].padding};
    font-size: ${SIZES[$size].fontSize};
    color: ${s.text};
    background: ${s.bg};
    box-shadow: ${s.solid ? `4px 4px 8px ${s.dark}, -2px -2px 6px ${s.light}` : `4px 4px 8px ${s.dark}, -4px -4px 8px ${s.light}`};

    &:hover:not(:disabled) {
      transform: translateY(-1px);
      box-shadow: ${s.solid ? `6px 6px 12px ${s.dark}, -3px -3px 8px ${s.light}` : `6px 6px 12px ${s.dark}, -6px -6px 12px ${s.light}`};
    }
    &:active:not(:disabled) {
      transform: none;
      box-shadow: inset 3px 3px 6px ${s.dark}, inset -3px -3px 6px ${s.light};
    }
  `}
  border-radius: 0.5em;
  border: none;
  cursor: pointer;
  font-family: var(--font-family);
  font-weight: 500;
  white-space: nowrap;
  transition: all 0.2s ease;

  &:disabled {
    opacity: 0.5;
    cursor: not-allowed;
    box-shadow: none;
  }
`;

export function Button({ children, variant = 'default', size = 'medium', onClick, disabled = false, style }: ButtonProps) {
  return (
    <Outer $block={setsWidth(style)} style={style}>
      <Inner
        type="button"
        $scheme={VARIANTS[buttonVariant(variant)]}
        $size={controlSize(size)}
        data-variant={buttonVariant(variant)}
        data-size={controlSize(size)}
        onClick={disabled ? undefined : onClick}
        disabled={disabled}
      >
        {children}
      </Inner>
    </Outer>
  );
}

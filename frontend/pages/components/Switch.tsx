import { useId, type ReactNode } from 'react';
import styled, { css } from 'styled-components';
import { controlSize, type ControlSize } from './Button';

export interface SwitchProps {
  checked?: boolean;
  onChange?: (next: boolean) => void;
  label?: ReactNode;
  size?: ControlSize | string;
  disabled?: boolean;
  showIcon?: boolean;
}

const SIZES: Record<ControlSize, { padding: string; fontSize: string }> = {
  small: { padding: '6px 12px', fontSize: '12px' },
  medium: { padding: '8px 16px', fontSize: '14px' },
  large: { padding: '12px 24px', fontSize: '16px' },
};

const HiddenCheckbox = styled.input`
  display: none;
`;

const Pill = styled.label<{ $on: boolean; $disabled: boolean; $size: ControlSize }>`
  display: inline-flex;
  flex-direction: row;
  align-items: center;
  justify-content: center;
  gap: 8px;
  width: fit-content;
  padding: ${(p) => SIZES[p.$size].padding};
  font-size: ${(p) => SIZES[p.$size].fontSize};
  font-weight: 500;
  border-radius: 50px;
  position: relative;
  z-index: 1;
  cursor: pointer;
  transition: all 0.3s ease;
  user-select: none;
  background: ${(p) => (p.$on ? 'var(--switch-active-bg)' : 'var(--switch-bg)')};
  color: ${(p) => (p.$on ? 'var(--switch-active-text)' : 'var(--switch-text)')};
  box-shadow: ${(p) => (p.$on ? 'var(--switch-active-shadow)' : 'var(--switch-shadow)')};

  .slider {
    height: 1em;
    width: 1em;
    fill: currentColor;
    stroke: currentColor;
    transition:
      fill 0.3s ease,
      stroke 0.3s ease;
  }

  ${(p) =>
    p.$disabled
      ? css`
          opacity: 0.5;
          cursor: not-allowed;
        `
      : css`
          &:active {
            transform: scale(0.95);
            box-shadow: ${p.$on ? 'var(--switch-active-shadow)' : 'var(--switch-pressed-shadow)'};
          }
          &:hover,
          &:hover:active {
            transform: translateY(-1px);
          }
        `}
`;

function PowerIcon() {
  return (
    <svg className="slider" viewBox="0 0 512 512" aria-hidden="true">
      <path d="M256 56v184" fill="none" strokeWidth="48" strokeLinecap="round" />
      <path d="M152 116a176 176 0 1 0 208 0" fill="none" strokeWidth="48" strokeLinecap="round" />
    </svg>
  );
}

/** An on/off pill over a hidden checkbox. It shows `checked` and reports the opposite on a click. */
export function Switch({ checked = false, onChange, label, size = 'medium', disabled = false, showIcon = true }: SwitchProps) {
  const id = useId();
  return (
    <div style={{ display: 'inline-block' }}>
      <HiddenCheckbox
        type="checkbox"
        id={id}
        checked={checked}
        disabled={disabled}
        onChange={() => {
          if (!disabled && onChange) onChange(!checked);
        }}
      />
      <Pill className="switch" htmlFor={id} $on={checked} $disabled={disabled} $size={controlSize(size)}>
        {label}
        {showIcon && <PowerIcon />}
      </Pill>
    </div>
  );
}

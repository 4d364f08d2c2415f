import { forwardRef, type CSSProperties, type InputHTMLAttributes, type ReactNode } from 'react';
import { controlSize, type ControlSize } from './Button';
import './NeuInput.css';

export interface NeuInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'size' | 'onChange' | 'value' | 'prefix'> {
  value?: string;
  onChange?: (text: string) => void;
  size?: ControlSize | string;
  prefix?: ReactNode;
  suffix?: ReactNode;
  allowClear?: boolean;
  style?: CSSProperties;
  className?: string;
}

function CloseGlyph() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" aria-hidden="true">
      <path d="M18 6 6 18M6 6l12 12" />
    </svg>
  );
}

/** A one-line text well. It shows only what its caller passes and reports every edit. */
export const NeuInput = forwardRef<HTMLInputElement, NeuInputProps>(function NeuInput(
  {
    value = '',
    onChange,
    placeholder,
    size = 'medium',
    disabled = false,
    readOnly = false,
    prefix,
    suffix,
    allowClear = false,
    style,
    className = '',
    type = 'text',
    ...rest
  },
  ref,
) {
  const classes = ['neu-input-wrapper', `neu-input--${controlSize(size)}`];
  if (disabled) classes.push('neu-input--disabled');
  if (className) classes.push(className);
  const showClear = allowClear && value !== '' && !disabled && !readOnly;
  return (
    <div className={classes.join(' ')} style={style}>
      {prefix !== undefined && prefix !== null && <span className="neu-input__prefix">{prefix}</span>}
      <input
        {...rest}
        ref={ref}
        className="neu-input"
        type={type}
        value={value}
        placeholder={placeholder}
        disabled={disabled}
        readOnly={readOnly}
        onChange={(e) => onChange?.(e.target.value)}
      />
      {showClear && (
        <button type="button" className="neu-input__clear" aria-label="clear" onClick={() => onChange?.('')}>
          <CloseGlyph />
        </button>
      )}
      {suffix !== undefined && suffix !== null && <span className="neu-input__suffix">{suffix}</span>}
    </div>
  );
});
NeuInput.displayName = 'NeuInput';

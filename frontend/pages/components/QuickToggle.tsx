import { useEffect, useRef, useState, type ReactNode } from 'react';
import styled from 'styled-components';
import { DropdownMenu, dropdownMenuCss } from './dropdownMenu';

export interface QuickToggleOption {
  id: string;
  name: ReactNode;
  icon?: ReactNode;
}

export interface QuickToggleProps {
  label: ReactNode;
  enabled: boolean;
  onToggle: (next: boolean) => void;
  options: readonly QuickToggleOption[];
  selectedId: string;
  onSelect: (id: string) => void;
  onPreview?: (id: string) => void;
  /** "small" is the compact pill; any other value the normal one. */
  size?: string;
  dropdownAlign?: 'left' | 'right';
}

/** How long the menu stays open after the pointer left the control. */
export const CLOSE_DELAY_MS = 150;

const Root = styled.div<{ $compact: boolean; $align: 'left' | 'right' }>`
  position: relative;
  display: inline-block;

  .toggle-btn {
    display: inline-flex;
    align-items: center;
    padding: ${(p) => (p.$compact ? '0.4em 0.8em' : '0.6em 1.2em')};
    font-size: ${(p) => (p.$compact ? '12px' : '14px')};
    font-weight: 500;
    font-family: var(--font-family);
    border-radius: 0.5em;
    border: none;
    white-space: nowrap;
    cursor: pointer;
    transition: all 0.2s ease;
    color: var(--neu-text);
    background: var(--neu-bg);
    box-shadow:
      4px 4px 8px var(--neu-shadow-dark),
      -4px -4px 8px var(--neu-shadow-light);
  }
  .toggle-btn:hover {
    transform: translateY(-1px);
    box-shadow:
      6px 6px 12px var(--neu-shadow-dark),
      -6px -6px 12px var(--neu-shadow-light);
  }
  .toggle-btn:active {
    transform: none;
    box-shadow:
      inset 3px 3px 6px var(--neu-shadow-dark),
      inset -3px -3px 6px var(--neu-shadow-light);
  }
  .toggle-btn.on {
    color: #ffffff;
    background: var(--neu-primary-bg);
    box-shadow:
      4px 4px 8px var(--neu-primary-shadow-dark),
      -2px -2px 6px var(--neu-primary-shadow-light);
  }
  .toggle-btn.on:hover {
    box-shadow:
      6px 6px 12px var(--neu-primary-shadow-dark),
      -3px -3px 8px var(--neu-primary-shadow-light);
  }
  .toggle-btn.on:active {
    box-shadow:
      inset 3px 3px 6px var(--neu-primary-shadow-dark),
      inset -3px -3px 6px var(--neu-primary-shadow-light);
  }
  .arrow {
    margin-left: 6px;
    font-size: 9px;
    opacity: 0.7;
    transition: transform 0.2s ease;
  }
  &:hover .arrow {
    transform: translateY(1px);
  }
  ${(p) => dropdownMenuCss(p.$align)}
  .item-icon {
    font-size: 14px;
  }
  .item-name {
    flex: 1;
  }
`;

/** A pill that switches a feature, with a menu of its variants that opens while pointed at. */
export function QuickToggle({
  label,
  enabled,
  onToggle,
  options,
  selectedId,
  onSelect,
  onPreview,
  size = 'small',
  dropdownAlign = 'left',
}: QuickToggleProps) {
  const [open, setOpen] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const cancelClose = () => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = null;
  };
  useEffect(() => cancelClose, []);

  const onEnter = () => {
    cancelClose();
    setOpen(true);
  };
  const onLeave = () => {
    cancelClose();
    closeTimer.current = setTimeout(() => {
      closeTimer.current = null;
      setOpen(false);
    }, CLOSE_DELAY_MS);
  };

  const choose = (id: string) => {
    // The owner stores the variant before it switches the feature on.
    onSelect(id);
    if (!enabled) onToggle(true);
    onPreview?.(id);
    cancelClose();
    setOpen(false);
  };

  return (
    <Root $compact={size === 'small'} $align={dropdownAlign === 'right' ? 'right' : 'left'} onMouseEnter={onEnter} onMouseLeave={onLeave}>
      <button type="button" className={enabled ? 'toggle-btn on' : 'toggle-btn'} aria-pressed={enabled} onClick={() => onToggle(!enabled)}>
        <span className="label">{label}</span>
        <span className="arrow" aria-hidden="true">
          ▼
        </span>
      </button>
      {open && (
        <DropdownMenu
          entries={options.map((o) => ({
            id: o.id,
            selected: o.id === selectedId,
            content: (
              <>
                {o.icon !== undefined && <span className="item-icon">{o.icon}</span>}
                <span className="item-name">{o.name}</span>
              </>
            ),
          }))}
          onChoose={choose}
        />
      )}
    </Root>
  );
}

import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import styled from 'styled-components';
import { Button } from '../components';
import { DropdownMenu, dropdownMenuCss } from '../components/dropdownMenu';

export interface AiModeSwitchProps {
  label: string;
  /** Optimisation or translation is on. */
  active: boolean;
  onToggle: () => void;
  /** "cloud" or "local". */
  mode: string;
  onModeChange: (mode: 'cloud' | 'local') => void;
}

const MODES = [
  { id: 'cloud', key: 'home.aiMode.cloud', dot: '#3b82f6', text: 'var(--cloud-mode-text)' },
  { id: 'local', key: 'home.aiMode.local', dot: '#10b981', text: 'var(--local-mode-text)' },
] as const;

const Root = styled.div`
  position: relative;
  display: inline-flex;
  align-items: center;
  gap: 2px;

  .mode-half {
    display: inline-flex;
    align-items: center;
    gap: 4px;
    padding: 0.4em 0.6em;
    font-size: 12px;
    font-weight: 500;
    white-space: nowrap;
    cursor: pointer;
    border: none;
    border-radius: 0.5em;
    background: transparent;
    font-family: var(--font-family);
  }
  .mode-arrow {
    font-size: 9px;
    opacity: 0.7;
    color: var(--text-muted);
  }
  ${dropdownMenuCss('right')}
  .mode-dot {
    width: 8px;
    height: 8px;
    border-radius: 50%;
  }
`;

/** The AI optimisation button with the processing-mode menu at its right. */
export function AiModeSwitch({ label, active, onToggle, mode, onModeChange }: AiModeSwitchProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  // The pipeline runs the local step for any mode but "cloud", so that is what the half shows.
  const current = mode === 'cloud' ? MODES[0] : MODES[1];

  return (
    <Root onMouseLeave={() => setOpen(false)} data-testid="ai-mode-switch">
      <Button size="small" variant={active ? 'primary' : 'default'} onClick={() => onToggle()}>
        {label}
      </Button>
      <button
        type="button"
        className="mode-half"
        aria-haspopup="menu"
        aria-expanded={open}
        style={{ color: current.text }}
        onMouseEnter={() => setOpen(true)}
        onClick={() => setOpen((o) => !o)}
      >
        {t(current.key)}
        <span className="mode-arrow" aria-hidden="true">
          ▼
        </span>
      </button>
      {open && (
        <DropdownMenu
          entries={MODES.map((m) => ({
            id: m.id,
            selected: m.id === mode,
            content: (
              <>
                <span className="mode-dot" style={{ background: m.dot }} />
                {t(m.key)}
              </>
            ),
          }))}
          onChoose={(id) => {
            onModeChange(id as 'cloud' | 'local');
            setOpen(false);
          }}
        />
      )}
    </Root>
  );
}

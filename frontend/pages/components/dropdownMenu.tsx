import type { ReactNode } from 'react';
import { css } from 'styled-components';

/**
 * The drop-down panel of the page's hover menus: `.dropdown` below its control (the 6 px gap is
 * padding of the menu, so the pointer crosses into it without leaving the control), the raised
 * `.dropdown-content` and its `.dropdown-item` rows.
 */
export const dropdownMenuCss = (align: 'left' | 'right') => css`
  .dropdown {
    position: absolute;
    top: 100%;
    ${align === 'right' ? 'right: 0;' : 'left: 0;'}
    padding-top: 6px;
    z-index: 1000;
  }
  .dropdown-content {
    min-width: 110px;
    padding: 6px;
    border-radius: 10px;
    background: var(--neu-bg);
    box-shadow:
      6px 6px 12px var(--neu-shadow-dark),
      -6px -6px 12px var(--neu-shadow-light);
  }
  .dropdown-item {
    display: flex;
    align-items: center;
    gap: 8px;
    padding: 8px 12px;
    border-radius: 6px;
    font-size: 13px;
    white-space: nowrap;
    color: var(--text-primary);
    cursor: pointer;
    transition: background 0.15s ease;
  }
  .dropdown-item:hover {
    background: var(--neu-secondary-bg);
  }
  /* --neu-primary is the accent that every skin sets. */
  .dropdown-item.selected {
    color: var(--neu-primary);
    background: var(--neu-secondary-bg);
  }
`;

export interface DropdownEntry {
  id: string;
  selected: boolean;
  content: ReactNode;
}

/** The open menu: one row per entry, the chosen id handed to `onChoose`. */
export function DropdownMenu({ entries, onChoose }: { entries: readonly DropdownEntry[]; onChoose: (id: string) => void }) {
  return (
    <div className="dropdown" role="menu">
      <div className="dropdown-content">
        {entries.map((e) => (
          <div key={e.id} role="menuitem" className={e.selected ? 'dropdown-item selected' : 'dropdown-item'} onClick={() => onChoose(e.id)}>
            {e.content}
          </div>
        ))}
      </div>
    </div>
  );
}

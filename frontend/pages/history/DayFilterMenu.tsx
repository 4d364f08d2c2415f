import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../components/Button';
import { DAY_FILTERS, type DayFilter } from './historyEntries';

export interface DayFilterMenuProps {
  value: DayFilter;
  onChange: (filter: DayFilter) => void;
}

/** The day-range button and its menu: a click toggles it, pointing at either opens it. */
export function DayFilterMenu({ value, onChange }: DayFilterMenuProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const label = DAY_FILTERS.find((f) => f.id === value)?.labelKey ?? 'history.today';
  return (
    <div className="history-filter" onMouseEnter={() => setOpen(true)} onMouseLeave={() => setOpen(false)}>
      <Button size="small" onClick={() => setOpen((v) => !v)}>
        <span data-testid="day-filter">📅 {t(label)} ▼</span>
      </Button>
      {open && (
        <div className="history-filter__menu" role="menu">
          {DAY_FILTERS.map((f) => (
            <button
              key={f.id}
              type="button"
              role="menuitemradio"
              aria-checked={f.id === value}
              data-filter={f.id}
              className={`history-filter__item${f.id === value ? ' history-filter__item--current' : ''}`}
              onClick={() => {
                onChange(f.id);
                setOpen(false);
              }}
            >
              {t(f.labelKey)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

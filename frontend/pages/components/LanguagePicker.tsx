import { useMemo, useState, type ReactNode } from 'react';
import styled, { css } from 'styled-components';
import { flagUrl } from '../../shell/flags';
import { Button } from './Button';
import { NeuInput } from './NeuInput';
import { PickerLayer } from './PickerLayer';
import { Chip, ChipRow, Footer, FooterActions, Header, Subtitle, Title } from './pickerStyles';
import { REGION_FILTERS, filterLanguages, groupByRegion, type LanguageRegion, type RegionFilter } from './languageRegions';

/** How a row of a language list shows in the picker. */
export interface PickerItem {
  /** What the picker hands back for the row. */
  value: string;
  label: string;
  /** Empty: the row shows a globe instead of a flag. */
  flagCode: string;
}

export interface LanguagePickerTexts {
  title: string;
  subtitle: string;
  searchPlaceholder: string;
  /** Chip labels: every region, then each region. */
  regions: Readonly<Record<RegionFilter, string>>;
  empty: ReactNode;
  selected: string;
  notSelected: string;
  cancel: string;
  confirm: string;
}

export interface LanguagePickerProps<T extends { region: LanguageRegion }> {
  rows: readonly T[];
  /** The fields a search looks at; a stable function, so that filtering runs only on a new search or region. */
  searched: (row: T) => readonly string[];
  item: (row: T) => PickerItem;
  texts: LanguagePickerTexts;
  value: string;
  onChange: (value: string) => void;
  onClose: () => void;
  testId: string;
}

const Search = styled.div`
  margin-top: 16px;
`;

const Chips = styled(ChipRow)`
  margin-top: 12px;
`;

const Body = styled.div`
  flex: 1;
  min-height: 0;
  overflow-y: auto;
  padding: 16px 24px;
`;

const Group = styled.section`
  & + & {
    margin-top: 20px;
  }
`;

const GroupHeading = styled.h4`
  margin: 0 0 12px;
  font-size: 13px;
  font-weight: 600;
  color: var(--text-secondary);
`;

const Count = styled.span`
  font-weight: normal;
  color: var(--text-muted);
`;

const Grid = styled.div`
  display: grid;
  grid-template-columns: repeat(auto-fill, minmax(140px, 1fr));
  gap: 8px;
`;

const Cell = styled.button<{ $pending: boolean }>`
  display: flex;
  align-items: center;
  gap: 8px;
  min-width: 0;
  padding: 8px 10px;
  border-radius: 8px;
  border: 1px solid transparent;
  background: transparent;
  color: var(--text-primary);
  font-family: inherit;
  font-size: 14px;
  text-align: left;
  cursor: pointer;
  transition: all 0.2s ease;

  &:hover {
    background: var(--bg-secondary);
  }

  ${(p) =>
    p.$pending &&
    css`
      &,
      &:hover {
        background: var(--success-light);
        border-color: var(--success);
        color: var(--success);
        font-weight: 600;
      }
    `}
`;

const Name = styled.span`
  flex: 1;
  min-width: 0;
  overflow: hidden;
  text-overflow: ellipsis;
  white-space: nowrap;
`;

const FlagImage = styled.img`
  width: 20px;
  height: 15px;
  flex-shrink: 0;
  object-fit: cover;
  border-radius: 2px;
`;

const FlagBox = styled.span`
  display: inline-flex;
  align-items: center;
  justify-content: center;
  width: 20px;
  height: 15px;
  flex-shrink: 0;
  font-size: 14px;
`;

const Empty = styled.div`
  padding: 40px 0;
  text-align: center;
  font-size: 14px;
  color: var(--text-muted);
`;

const Chosen = styled.span`
  display: inline-flex;
  align-items: center;
  gap: 6px;
  color: var(--success);
  font-weight: bold;
`;

/** The flag of a country code from the bundled pictures; an empty box keeps the layout when there is none. */
function Flag({ code, alt }: { code: string; alt: string }) {
  const src = flagUrl(code);
  if (!src) return <FlagBox aria-hidden="true" />;
  return <FlagImage src={src} alt={alt} loading="lazy" decoding="async" />;
}

/**
 * A language list in a panel: a search field and region chips over the rows, grouped by region
 * while nothing narrows them, and the pending choice in the footer. It changes nothing outside
 * itself until the user confirms; confirming without a click hands back the opening value.
 */
export function LanguagePicker<T extends { region: LanguageRegion }>({
  rows,
  searched,
  item,
  texts,
  value,
  onChange,
  onClose,
  testId,
}: LanguagePickerProps<T>) {
  const [search, setSearch] = useState('');
  const [region, setRegion] = useState<RegionFilter>('all');
  const [pending, setPending] = useState(value);

  const shown = useMemo(() => filterLanguages(rows, region, search, searched), [rows, region, search, searched]);
  // Headings only while nothing narrows the list; any search text, blanks too, shows one grid.
  const groups = useMemo(() => (region === 'all' && search === '' ? groupByRegion(shown) : null), [shown, region, search]);

  const chosenRow = rows.find((r) => item(r).value === pending);
  const chosen = chosenRow ? item(chosenRow) : null;

  const grid = (list: readonly T[]) => (
    <Grid>
      {list.map((row) => {
        const it = item(row);
        const isPending = it.value === pending;
        return (
          <Cell
            key={it.value}
            type="button"
            $pending={isPending}
            aria-pressed={isPending}
            data-language={it.value}
            title={it.label}
            onClick={() => setPending(it.value)}
          >
            {it.flagCode ? <Flag code={it.flagCode} alt={it.label} /> : <FlagBox aria-hidden="true">🌐</FlagBox>}
            <Name>{it.label}</Name>
            {isPending && <span>✓</span>}
          </Cell>
        );
      })}
    </Grid>
  );

  return (
    <PickerLayer onClose={onClose} maxWidth={680} tall label={texts.title} testId={testId}>
      <Header>
        <Title>{texts.title}</Title>
        <Subtitle>{texts.subtitle}</Subtitle>
        <Search>
          <NeuInput value={search} onChange={setSearch} placeholder={texts.searchPlaceholder} data-testid={`${testId}-search`} />
        </Search>
        <Chips data-testid={`${testId}-regions`}>
          {REGION_FILTERS.map((r) => (
            <Chip key={r} type="button" $active={region === r} aria-pressed={region === r} data-region={r} onClick={() => setRegion(r)}>
              {texts.regions[r]}
            </Chip>
          ))}
        </Chips>
      </Header>

      <Body data-testid={`${testId}-body`}>
        {shown.length === 0 ? (
          <Empty data-testid={`${testId}-empty`}>{texts.empty}</Empty>
        ) : groups ? (
          groups.map((g) => (
            <Group key={g.region} data-group={g.region}>
              <GroupHeading>
                {texts.regions[g.region]} <Count>({g.rows.length})</Count>
              </GroupHeading>
              {grid(g.rows)}
            </Group>
          ))
        ) : (
          grid(shown)
        )}
      </Body>

      <Footer>
        <span style={{ fontSize: 14, color: 'var(--text-secondary)' }} data-testid={`${testId}-selected`}>
          {texts.selected}
          <Chosen>
            {chosen ? (
              <>
                {chosen.flagCode && <Flag code={chosen.flagCode} alt="" />}
                {chosen.label}
              </>
            ) : (
              pending || texts.notSelected
            )}
          </Chosen>
        </span>
        <FooterActions>
          <Button onClick={onClose}>{texts.cancel}</Button>
          <Button
            variant="primary"
            onClick={() => {
              onChange(pending);
              onClose();
            }}
          >
            {texts.confirm}
          </Button>
        </FooterActions>
      </Footer>
    </PickerLayer>
  );
}

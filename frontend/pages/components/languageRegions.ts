// The six regions both language lists are grouped by, and the filtering the two pickers share.

export type LanguageRegion = 'recommended' | 'asia' | 'europe' | 'americas' | 'africa' | 'oceania';

/** A region, or every region. */
export type RegionFilter = LanguageRegion | 'all';

/** The regions in display order. */
export const LANGUAGE_REGIONS: readonly LanguageRegion[] = ['recommended', 'asia', 'europe', 'americas', 'africa', 'oceania'];

/** The filter chips in display order: every region first. */
export const REGION_FILTERS: readonly RegionFilter[] = ['all', ...LANGUAGE_REGIONS];

export interface RegionGroup<T> {
  region: LanguageRegion;
  rows: T[];
}

/**
 * The rows of `region` (every row for "all") whose searched fields, lower-cased, contain the
 * search text, trimmed and lower-cased, as a plain substring. A blank search keeps every row.
 * The list order is kept.
 */
export function filterLanguages<T extends { region: LanguageRegion }>(
  rows: readonly T[],
  region: RegionFilter,
  search: string,
  searched: (row: T) => readonly string[],
): T[] {
  const needle = search.trim().toLowerCase();
  return rows.filter(
    (row) =>
      (region === 'all' || row.region === region) &&
      (needle === '' || searched(row).some((field) => field.toLowerCase().includes(needle))),
  );
}

/** The rows under their regions, in region display order and list order within each; empty regions left out. */
export function groupByRegion<T extends { region: LanguageRegion }>(rows: readonly T[]): RegionGroup<T>[] {
  return LANGUAGE_REGIONS.map((region) => ({ region, rows: rows.filter((r) => r.region === region) })).filter(
    (g) => g.rows.length > 0,
  );
}

// The user's industry vocabulary: the industries (with their chosen fields) and the special terms
// that the language-model step must know. Kept as JSON under one browser-storage key and read
// afresh on every use, so a reader always sees the last write.

export const INDUSTRY_CONFIG_KEY = 'sorvanel_industry_config';

/** One switched-on industry, by display names as they go into the prompts. */
export interface IndustrySelection {
  industry: string;
  domains: string[];
}

export interface IndustryConfig {
  selections: IndustrySelection[];
  customIndustries: string[];
  customTerms: string[];
}

export const CUSTOM_TERMS_LEAD = '专业词汇（保留原样）：';

function defaultConfig(): IndustryConfig {
  return { selections: [], customIndustries: [], customTerms: [] };
}

/** The stored record over the empty default, field by field; the default when nothing is stored. */
export function loadIndustryConfig(): IndustryConfig {
  try {
    const raw = window.localStorage.getItem(INDUSTRY_CONFIG_KEY);
    if (raw === null) return defaultConfig();
    const parsed: unknown = JSON.parse(raw);
    if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return defaultConfig();
    const stored = parsed as Partial<Record<keyof IndustryConfig, unknown>>;
    const config = defaultConfig();
    // A field of the wrong kind would break every prompt: it keeps its default.
    if (Array.isArray(stored.selections)) config.selections = stored.selections as IndustrySelection[];
    if (Array.isArray(stored.customIndustries)) config.customIndustries = stored.customIndustries as string[];
    if (Array.isArray(stored.customTerms)) config.customTerms = stored.customTerms as string[];
    return config;
  } catch (err) {
    console.error('加载行业配置失败', err);
    return defaultConfig();
  }
}

/** The note that tells the model to keep the user's terms, or "" when there are none. */
export function getCustomTermsNote(): string {
  const { customTerms } = loadIndustryConfig();
  return customTerms.length > 0 ? CUSTOM_TERMS_LEAD + customTerms.join('、') : '';
}

/** The switched-on industries, or null when none is. */
export function getIndustrySelections(): IndustrySelection[] | null {
  const { selections } = loadIndustryConfig();
  return selections.length > 0 ? selections : null;
}

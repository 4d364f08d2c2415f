// The user's industry vocabulary: the industries (with their chosen fields) and the special terms
// that the language-model step must know. Kept as JSON under one browser-storage key and read
// afresh on every use, so a reader always sees the last write.
//
// A preset industry is stored by its id and its fields by theirs, so a choice made under one
// interface language stays on (and can be switched off) under the other; the readers get display
// names in the current language. A custom industry is stored by its name. Records written by
// names only (preset names in either language) are mapped to ids when read.
import { i18n } from '../../shell/i18n';
import { isPlainObject, isStringArray } from '../../shell/storage';
import { writeKeepingUnreadable } from '../storedText';

export const INDUSTRY_CONFIG_KEY = 'sorvanel_industry_config';
/** Where a stored record that could not be read is kept before it is first written over. */
export const INDUSTRY_CONFIG_BACKUP_KEY = 'sorvanel_industry_config_unreadable';

/** One switched-on industry, by display names as they go into the prompts. */
export interface IndustrySelection {
  industry: string;
  domains: string[];
}

/** A switched-on preset industry: its id and the ids of its chosen fields, in the order chosen. */
export interface PresetChoice {
  id: string;
  domains: string[];
}

/** A switched-on industry by name: a custom one (no fields), or one the presets do not know. */
export type NamedChoice = IndustrySelection;

export type IndustryChoice = PresetChoice | NamedChoice;

export interface IndustryConfig {
  selections: IndustryChoice[];
  customIndustries: string[];
  customTerms: string[];
}

export const CUSTOM_TERMS_LEAD = '专业词汇（保留原样）：';

/** The preset industries and their fields, by id, in display order. */
export const INDUSTRY_PRESETS: readonly { id: string; domains: readonly string[] }[] = [
  { id: 'programming', domains: ['frontend', 'backend', 'mobile', 'database', 'devops', 'ai'] },
  { id: 'finance', domains: ['investment', 'banking', 'insurance', 'securities', 'accounting'] },
  { id: 'healthcare', domains: ['clinical', 'pharmacy', 'nursing', 'tcm', 'devices'] },
  { id: 'law', domains: ['civil', 'criminal', 'contract', 'ip', 'corporate'] },
  { id: 'education', domains: ['k12', 'higher', 'vocational', 'online'] },
  { id: 'ecommerce', domains: ['operations', 'supplychain', 'service', 'marketing'] },
  { id: 'manufacturing', domains: ['production', 'quality', 'maintenance', 'supplychain'] },
];

const PRESET_LANGUAGES = ['zh-CN', 'en-US'] as const;

export function isPresetChoice(choice: IndustryChoice): choice is PresetChoice {
  return 'id' in choice;
}

export function emptyIndustryConfig(): IndustryConfig {
  return { selections: [], customIndustries: [], customTerms: [] };
}

type Translate = (key: string) => string;

export const presetName = (t: Translate, id: string) => t(`industryData.${id}.name`);
export const domainName = (t: Translate, id: string, domain: string) => t(`industryData.${id}.${domain}`);

const presetById = (id: string) => INDUSTRY_PRESETS.find((p) => p.id === id);

/** The preset choice that a selection stored by names stands for, when its names are all presets'. */
function presetFromNames(industry: string, domains: string[]): PresetChoice | null {
  for (const lng of PRESET_LANGUAGES) {
    const t = i18n.getFixedT(lng);
    const preset = INDUSTRY_PRESETS.find((p) => presetName(t, p.id) === industry);
    if (!preset) continue;
    const ids = domains.map((name) => {
      for (const l of PRESET_LANGUAGES) {
        const found = preset.domains.find((d) => domainName(i18n.getFixedT(l), preset.id, d) === name);
        if (found) return found;
      }
      return undefined;
    });
    // A field the preset does not know would vanish from the page and the prompts: keep the names.
    if (ids.every((d) => d !== undefined)) return { id: preset.id, domains: ids as string[] };
  }
  return null;
}

const choiceKey = (c: IndustryChoice) => (isPresetChoice(c) ? `id:${c.id}` : `name:${c.industry}`);

/**
 * One stored selection as a choice, or null when it cannot be understood. Custom industries stay
 * by name even when a preset of either language has the same name.
 */
function readChoice(entry: unknown, customIndustries: string[]): IndustryChoice | null {
  if (!isPlainObject(entry) || !isStringArray(entry.domains)) return null;
  const domains = entry.domains as string[];
  if (typeof entry.id === 'string') {
    const preset = presetById(entry.id);
    if (!preset || !domains.every((d) => preset.domains.includes(d))) return null;
    return { id: preset.id, domains: [...domains] };
  }
  if (typeof entry.industry !== 'string') return null;
  if (customIndustries.includes(entry.industry)) return { industry: entry.industry, domains: [...domains] };
  return presetFromNames(entry.industry, domains) ?? { industry: entry.industry, domains: [...domains] };
}

export interface ReadIndustryConfig {
  config: IndustryConfig;
  /**
   * False when the stored text, or part of it, could not be understood (what could is in
   * `config`); such a record is not written back until the user changes something.
   */
  readable: boolean;
}

/** The record in a stored text, field by field over the empty default. */
export function parseIndustryConfig(raw: string | null): ReadIndustryConfig {
  const config = emptyIndustryConfig();
  if (raw === null) return { config, readable: true };
  const parsed: unknown = JSON.parse(raw);
  if (!isPlainObject(parsed)) return { config, readable: false };
  let readable = true;
  const list = (v: unknown): unknown[] => {
    if (v === undefined) return [];
    if (Array.isArray(v)) return v;
    readable = false;
    return [];
  };
  const strings = (v: unknown): string[] => {
    const all = list(v);
    const kept = all.filter((x): x is string => typeof x === 'string');
    if (kept.length !== all.length) readable = false;
    return kept;
  };
  config.customIndustries = strings(parsed.customIndustries);
  config.customTerms = strings(parsed.customTerms);
  // A preset stored under both of its names (switched on in each language) becomes one choice.
  const byKey = new Map<string, IndustryChoice>();
  for (const entry of list(parsed.selections)) {
    const choice = readChoice(entry, config.customIndustries);
    if (!choice) {
      readable = false;
      continue;
    }
    const seen = byKey.get(choiceKey(choice));
    if (seen) {
      for (const d of choice.domains) if (!seen.domains.includes(d)) seen.domains.push(d);
    } else {
      byKey.set(choiceKey(choice), choice);
      config.selections.push(choice);
    }
  }
  return { config, readable };
}

/** Reads the stored record; an unreadable one gives the default and says so on the console. */
export function readIndustryConfig(): ReadIndustryConfig {
  try {
    return parseIndustryConfig(window.localStorage.getItem(INDUSTRY_CONFIG_KEY));
  } catch (err) {
    console.error('加载行业配置失败', err);
    return { config: emptyIndustryConfig(), readable: false };
  }
}

/** The stored record over the empty default, field by field; the default when nothing is stored. */
export function loadIndustryConfig(): IndustryConfig {
  return readIndustryConfig().config;
}

function isReadableText(raw: string): boolean {
  try {
    return parseIndustryConfig(raw).readable;
  } catch {
    return false;
  }
}

/**
 * Writes the whole record; true when it was stored. A stored value that could not be read is
 * kept under the backup key first. A failure is said on the console and otherwise left to the
 * caller.
 */
export function saveIndustryConfig(config: IndustryConfig): boolean {
  const record = { selections: config.selections, customIndustries: config.customIndustries, customTerms: config.customTerms };
  try {
    writeKeepingUnreadable(INDUSTRY_CONFIG_KEY, INDUSTRY_CONFIG_BACKUP_KEY, JSON.stringify(record), isReadableText);
    return true;
  } catch (err) {
    console.error('保存行业配置失败', err);
    return false;
  }
}

/** A choice by the display names of `t`'s language. */
export function selectionNames(choice: IndustryChoice, t: Translate): IndustrySelection {
  if (!isPresetChoice(choice)) return { industry: choice.industry, domains: [...choice.domains] };
  return { industry: presetName(t, choice.id), domains: choice.domains.map((d) => domainName(t, choice.id, d)) };
}

/** The note that tells the model to keep the user's terms, or "" when there are none. */
export function getCustomTermsNote(): string {
  const { customTerms } = loadIndustryConfig();
  return customTerms.length > 0 ? CUSTOM_TERMS_LEAD + customTerms.join('、') : '';
}

/** The switched-on industries by their names in the interface language, or null when none is. */
export function getIndustrySelections(): IndustrySelection[] | null {
  const { selections } = loadIndustryConfig();
  if (selections.length === 0) return null;
  const t = i18n.getFixedT(i18n.language);
  return selections.map((c) => selectionNames(c, t));
}

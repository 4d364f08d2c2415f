import { describe, expect, it, vi } from 'vitest';
import { i18n } from '../../shell/i18n';
import {
  INDUSTRY_CONFIG_BACKUP_KEY,
  INDUSTRY_CONFIG_KEY,
  getCustomTermsNote,
  getIndustrySelections,
  loadIndustryConfig,
  readIndustryConfig,
  saveIndustryConfig,
} from './industryConfig';

const EMPTY = { selections: [], customIndustries: [], customTerms: [] };
const store = (v: unknown) => localStorage.setItem(INDUSTRY_CONFIG_KEY, typeof v === 'string' ? v : JSON.stringify(v));

describe('industry vocabulary store', () => {
  it('no stored value gives the empty record, no selections and no terms note', () => {
    expect(readIndustryConfig()).toEqual({ config: EMPTY, readable: true });
    expect(getIndustrySelections()).toBeNull();
    expect(getCustomTermsNote()).toBe('');
  });

  it('an unreadable value gives the empty record and says so', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    store('{broken');
    expect(readIndustryConfig()).toEqual({ config: EMPTY, readable: false });
    expect(error.mock.calls[0]![0]).toBe('加载行业配置失败');
  });

  it.each([
    ['only selections', { selections: [{ industry: '我的行业', domains: [] }] }, { ...EMPTY, selections: [{ industry: '我的行业', domains: [] }] }, true],
    ['a field of the wrong kind', { selections: 'x', customTerms: 'API' }, EMPTY, false],
    ['not an object', [1, 2], EMPTY, false],
    ['a term that is not text', { customTerms: ['API', 7] }, { ...EMPTY, customTerms: ['API'] }, false],
    ['a selection without domains', { selections: [{ industry: 'x' }, { id: 'law', domains: [] }] }, { ...EMPTY, selections: [{ id: 'law', domains: [] }] }, false],
    ['an unknown preset id', { selections: [{ id: 'mining', domains: [] }] }, EMPTY, false],
    ['an unknown field id', { selections: [{ id: 'law', domains: ['space'] }] }, EMPTY, false],
  ])('%s: the parts that can be read are used, and the record says whether all could', (_name, stored, config, readable) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    store(stored);
    expect(readIndustryConfig()).toEqual({ config, readable });
  });

  // Records written by names (as the page once stored them) are read as ids, whichever interface
  // language the names are in, so they show on their chips and can be switched off.
  it.each([
    ['Chinese names', [{ industry: '程序开发', domains: ['后端开发', '前端开发'] }], [], [{ id: 'programming', domains: ['backend', 'frontend'] }]],
    ['English names', [{ industry: 'Finance', domains: ['Banking'] }], [], [{ id: 'finance', domains: ['banking'] }]],
    [
      'one preset under both names, fields merged in order',
      [{ industry: '金融', domains: ['银行'] }, { industry: 'Law', domains: [] }, { industry: 'Finance', domains: ['Insurance', 'Banking'] }],
      [],
      [{ id: 'finance', domains: ['banking', 'insurance'] }, { id: 'law', domains: [] }],
    ],
    ['a field shared by two presets', [{ industry: '制造业', domains: ['供应链'] }], [], [{ id: 'manufacturing', domains: ['supplychain'] }]],
    ['a custom industry named like a preset stays custom', [{ industry: 'Finance', domains: [] }], ['Finance'], [{ industry: 'Finance', domains: [] }]],
    ['an unknown field keeps the names', [{ industry: '法律', domains: ['海商法'] }], [], [{ industry: '法律', domains: ['海商法'] }]],
    ['an unknown name stays', [{ industry: '量子计算', domains: [] }], [], [{ industry: '量子计算', domains: [] }]],
  ])('%s', (_name, selections, customIndustries, expected) => {
    store({ selections, customIndustries, customTerms: [] });
    expect(readIndustryConfig()).toEqual({ config: { selections: expected, customIndustries, customTerms: [] }, readable: true });
  });

  it.each([
    ['no terms', [], ''],
    ['one term', ['API'], '专业词汇（保留原样）：API'],
    ['terms in order', ['API', 'ROI', '核磁共振'], '专业词汇（保留原样）：API、ROI、核磁共振'],
  ])('the custom-terms note with %s, the same in both languages', (_name, customTerms, note) => {
    store({ ...EMPTY, customTerms });
    expect(getCustomTermsNote()).toBe(note);
    void i18n.changeLanguage('en-US');
    expect(getCustomTermsNote()).toBe(note);
  });

  const MIXED = {
    selections: [
      { id: 'programming', domains: ['ai', 'frontend'] },
      { industry: '我的行业', domains: [] },
      { id: 'manufacturing', domains: [] },
    ],
    customIndustries: ['我的行业'],
    customTerms: [],
  };
  it.each([
    ['zh-CN', MIXED, [{ industry: '程序开发', domains: ['人工智能', '前端开发'] }, { industry: '我的行业', domains: [] }, { industry: '制造业', domains: [] }]],
    ['en-US', MIXED, [{ industry: 'Programming', domains: ['AI/ML', 'Frontend'] }, { industry: '我的行业', domains: [] }, { industry: 'Manufacturing', domains: [] }]],
    ['en-US', { ...EMPTY, selections: [{ industry: '金融', domains: ['证券'] }] }, [{ industry: 'Finance', domains: ['Securities'] }]],
    ['zh-CN', { ...EMPTY, selections: [{ industry: 'Only mine', domains: [] }] }, [{ industry: 'Only mine', domains: [] }]],
    ['zh-CN', EMPTY, null],
  ])('selections are handed out by display names of the interface language (%s)', (locale, stored, expected) => {
    store(stored);
    void i18n.changeLanguage(locale);
    expect(getIndustrySelections()).toEqual(expected);
  });

  it('reads storage afresh on every call', () => {
    store({ ...EMPTY, customTerms: ['A'] });
    expect(getCustomTermsNote()).toBe('专业词汇（保留原样）：A');
    store(EMPTY);
    expect(getCustomTermsNote()).toBe('');
    expect(getIndustrySelections()).toBeNull();
  });
});

describe('saving the industry vocabulary', () => {
  const RECORD = { selections: [{ id: 'law', domains: ['ip'] }, { industry: 'x', domains: [] }], customIndustries: ['x'], customTerms: ['API'] };

  it('writes the three fields as compact JSON, in order', () => {
    expect(saveIndustryConfig({ customTerms: ['API'], customIndustries: ['x'], selections: RECORD.selections })).toBe(true);
    expect(localStorage.getItem(INDUSTRY_CONFIG_KEY)).toBe(
      '{"selections":[{"id":"law","domains":["ip"]},{"industry":"x","domains":[]}],"customIndustries":["x"],"customTerms":["API"]}',
    );
    expect(loadIndustryConfig()).toEqual(RECORD);
    expect(localStorage.getItem(INDUSTRY_CONFIG_BACKUP_KEY)).toBeNull();
  });

  it.each([
    ['not JSON', '{broken'],
    ['of the wrong kind', '{"selections":"x"}'],
    ['with an entry from elsewhere', '{"selections":[{"id":"mining","domains":[]}]}'],
  ])('keeps a stored value %s under the backup key before writing over it', (_name, raw) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    store(raw);
    expect(saveIndustryConfig(RECORD)).toBe(true);
    expect(localStorage.getItem(INDUSTRY_CONFIG_BACKUP_KEY)).toBe(raw);
    expect(loadIndustryConfig()).toEqual(RECORD);
  });

  it('a record stored by names is written over without a backup', () => {
    store({ selections: [{ industry: '法律', domains: ['知识产权'] }] });
    saveIndustryConfig(loadIndustryConfig());
    expect(localStorage.getItem(INDUSTRY_CONFIG_BACKUP_KEY)).toBeNull();
    expect(JSON.parse(localStorage.getItem(INDUSTRY_CONFIG_KEY)!).selections).toEqual([{ id: 'law', domains: ['ip'] }]);
  });

  it('a refused write says so, answers false and leaves the stored record', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    store(EMPTY);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError');
    });
    expect(saveIndustryConfig(RECORD)).toBe(false);
    expect(error.mock.calls[0]![0]).toBe('保存行业配置失败');
    expect(loadIndustryConfig()).toEqual(EMPTY);
  });

  it('when the backup cannot be written, the unreadable value is not written over', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    store('{broken');
    const setItem = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key: string, value: string) {
      if (key === INDUSTRY_CONFIG_BACKUP_KEY) throw new DOMException('quota', 'QuotaExceededError');
      setItem.call(this, key, value);
    });
    expect(saveIndustryConfig(RECORD)).toBe(false);
    expect(localStorage.getItem(INDUSTRY_CONFIG_KEY)).toBe('{broken');
  });
});

import { describe, expect, it, vi } from 'vitest';
import { INDUSTRY_CONFIG_KEY, getCustomTermsNote, getIndustrySelections, loadIndustryConfig } from './industryConfig';

const EMPTY = { selections: [], customIndustries: [], customTerms: [] };

describe('industry vocabulary store', () => {
  it('no stored value gives the empty record, no selections and no terms note', () => {
    expect(loadIndustryConfig()).toEqual(EMPTY);
    expect(getIndustrySelections()).toBeNull();
    expect(getCustomTermsNote()).toBe('');
  });

  it('an unreadable value gives the empty record and says so', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    localStorage.setItem(INDUSTRY_CONFIG_KEY, '{broken');
    expect(loadIndustryConfig()).toEqual(EMPTY);
    expect(error.mock.calls[0]![0]).toBe('加载行业配置失败');
  });

  it('fills the fields a stored record lacks', () => {
    const selections = [{ industry: '我的行业', domains: [] }];
    localStorage.setItem(INDUSTRY_CONFIG_KEY, JSON.stringify({ selections }));
    expect(loadIndustryConfig()).toEqual({ ...EMPTY, selections });
    expect(getIndustrySelections()).toEqual(selections);
  });

  it('a field of the wrong kind keeps its default', () => {
    localStorage.setItem(INDUSTRY_CONFIG_KEY, JSON.stringify({ selections: 'x', customTerms: 'API' }));
    expect(loadIndustryConfig()).toEqual(EMPTY);
    expect(getCustomTermsNote()).toBe('');
  });

  it('gives the selections as stored and the terms note with its lead-in', () => {
    const selections = [
      { industry: '程序开发', domains: ['后端开发', '前端开发'] },
      { industry: 'Finance', domains: [] },
    ];
    localStorage.setItem(INDUSTRY_CONFIG_KEY, JSON.stringify({ selections, customIndustries: ['x'], customTerms: ['API', 'ROI'] }));
    expect(getIndustrySelections()).toEqual(selections);
    expect(getCustomTermsNote()).toBe('专业词汇（保留原样）：API、ROI');
  });
});

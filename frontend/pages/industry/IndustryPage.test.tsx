import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, within } from '@testing-library/react';
import { renderWithProviders } from '../../test/render';
import { AppEvents, eventBus } from '../../shell/eventBus';
import { i18n } from '../../shell/i18n';
import { IndustryPage } from './IndustryPage';
import { INDUSTRY_CONFIG_BACKUP_KEY, INDUSTRY_CONFIG_KEY, getIndustrySelections, type IndustryConfig } from './industryConfig';

let events: number;
let off: () => void;
let writes: string[];

beforeEach(() => {
  events = 0;
  off = eventBus.on(AppEvents.INDUSTRY_CONFIG_CHANGED, () => events++);
  writes = [];
  const setItem = Storage.prototype.setItem;
  vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key: string, value: string) {
    if (key === INDUSTRY_CONFIG_KEY) writes.push(value);
    setItem.call(this, key, value);
  });
});

afterEach(() => off());

const EMPTY: IndustryConfig = { selections: [], customIndustries: [], customTerms: [] };
const stored = (): IndustryConfig => JSON.parse(localStorage.getItem(INDUSTRY_CONFIG_KEY)!);

function open(record?: unknown) {
  const storage = record === undefined ? {} : { [INDUSTRY_CONFIG_KEY]: record };
  return renderWithProviders(<IndustryPage />, { storage });
}

const chip = (id: string) => document.querySelector(`[data-industry="${id}"]`) as HTMLElement;
const isOn = (id: string) => chip(id).getAttribute('data-on') === 'true';
const toggle = (el: HTMLElement) => fireEvent.click(el.querySelector('input[type="checkbox"]')!);
const domainSwitch = (industry: string, domain: string) =>
  document.querySelector(`[data-domains-of="${industry}"] [data-domain="${domain}"]`) as HTMLElement;
const summary = () => screen.getByTestId('industry-summary').textContent;
const addButtons = () => screen.getAllByRole('button', { name: '添加' });

function addCustomIndustry(name: string) {
  fireEvent.change(screen.getByTestId('custom-industry-input'), { target: { value: name } });
  fireEvent.click(addButtons()[0]!);
}
function addTerm(term: string) {
  fireEvent.change(screen.getByTestId('custom-term-input'), { target: { value: term } });
  fireEvent.click(addButtons()[1]!);
}
/** Opens the page, then counts only what follows the opening write. */
function openAndSettle(record?: unknown) {
  open(record);
  events = 0;
  writes = [];
}

describe('IndustryPage', () => {
  it('opens with nothing stored: all chips off, not selected, one write back and one event', () => {
    open();
    expect(summary()).toBe('未选择');
    expect([...document.querySelectorAll('[data-industry]')].map((c) => c.textContent)).toEqual([
      '程序开发', '金融', '医疗健康', '法律', '教育', '电商零售', '制造业',
    ]);
    expect([...document.querySelectorAll('[data-industry]')].some((c) => c.getAttribute('data-on') === 'true')).toBe(false);
    expect(writes).toEqual(['{"selections":[],"customIndustries":[],"customTerms":[]}']);
    expect(events).toBe(1);
  });

  it('fills the fields that a stored record lacks in its first write', () => {
    open({ selections: [{ id: 'law', domains: [] }] });
    expect(stored()).toEqual({ ...EMPTY, selections: [{ id: 'law', domains: [] }] });
  });

  const BASE = { selections: [{ id: 'finance', domains: ['banking'] }, { industry: '我的行业', domains: [] }], customIndustries: ['我的行业'], customTerms: ['API'] };
  it.each<[string, () => void, IndustryConfig]>([
    ['switching a preset on', () => toggle(chip('law')), { ...BASE, selections: [...BASE.selections, { id: 'law', domains: [] }] }],
    ['switching a preset off drops its fields', () => toggle(chip('finance')), { ...BASE, selections: [BASE.selections[1]!] }],
    [
      'switching fields on, in the order chosen',
      () => toggle(domainSwitch('finance', 'accounting')),
      { ...BASE, selections: [{ id: 'finance', domains: ['banking', 'accounting'] }, BASE.selections[1]!] },
    ],
    ['switching a field off', () => toggle(domainSwitch('finance', 'banking')), { ...BASE, selections: [{ id: 'finance', domains: [] }, BASE.selections[1]!] }],
    ['switching a custom industry off', () => toggle(chip('我的行业')), { ...BASE, selections: [BASE.selections[0]!] }],
    ['adding a custom industry, trimmed and off', () => addCustomIndustry('  量子计算 '), { ...BASE, customIndustries: ['我的行业', '量子计算'] }],
    [
      'removing a switched-on custom industry drops its selection',
      () => fireEvent.click(within(chip('我的行业')).getByRole('button', { name: '删除 我的行业' })),
      { ...BASE, selections: [BASE.selections[0]!], customIndustries: [] },
    ],
    ['adding a term, trimmed', () => addTerm(' ROI  '), { ...BASE, customTerms: ['API', 'ROI'] }],
    ['removing a term', () => fireEvent.click(screen.getByRole('button', { name: '删除 API' })), { ...BASE, customTerms: [] }],
  ])('%s writes the whole record once and announces it once', (_name, change, expected) => {
    openAndSettle(BASE);
    change();
    expect(writes.map((w) => JSON.parse(w))).toEqual([expected]);
    expect(events).toBe(1);
  });

  it.each([
    ['an empty name', '   '],
    ['a preset name of the current language', '金融'],
    ['an existing custom industry', '我的行业'],
  ])('adding %s does nothing and leaves the input as typed', (_name, text) => {
    openAndSettle(BASE);
    addCustomIndustry(text);
    expect(writes).toEqual([]);
    expect(events).toBe(0);
    expect((screen.getByTestId('custom-industry-input') as HTMLInputElement).value).toBe(text);
  });

  it('a duplicate term (exact, case-sensitive) does nothing; another case is a new term', () => {
    openAndSettle(BASE);
    addTerm('API');
    expect(writes).toEqual([]);
    addTerm('api');
    expect(stored().customTerms).toEqual(['API', 'api']);
  });

  it('shows the current configuration in selection and choice order', () => {
    openAndSettle(EMPTY);
    toggle(chip('law'));
    toggle(chip('programming'));
    toggle(domainSwitch('programming', 'ai'));
    toggle(domainSwitch('programming', 'frontend'));
    addTerm('API');
    addTerm('ROI');
    expect(summary()).toBe('法律程序开发> 人工智能, 前端开发词汇 > API, ROI');
    // Switched off and on again, an industry starts without fields.
    toggle(chip('programming'));
    toggle(chip('programming'));
    expect(stored().selections).toEqual([{ id: 'law', domains: [] }, { id: 'programming', domains: [] }]);
  });

  it('choices survive a switch of the interface language, stay switchable and reach the readers in its names', () => {
    openAndSettle(EMPTY);
    toggle(chip('finance'));
    toggle(domainSwitch('finance', 'securities'));
    act(() => void i18n.changeLanguage('en-US'));
    expect(chip('finance').textContent).toBe('Finance');
    expect(isOn('finance')).toBe(true);
    expect(domainSwitch('finance', 'securities').getAttribute('data-on')).toBe('true');
    expect(summary()).toBe('Finance> Securities');
    expect(getIndustrySelections()).toEqual([{ industry: 'Finance', domains: ['Securities'] }]);
    toggle(chip('finance'));
    expect(stored().selections).toEqual([]);
    act(() => void i18n.changeLanguage('zh-CN'));
    expect(isOn('finance')).toBe(false);
  });

  it('a record stored by names of the other language shows on its chips and is stored by ids on opening', () => {
    open({ selections: [{ industry: 'Healthcare', domains: ['TCM'] }], customIndustries: [], customTerms: [] });
    expect(isOn('healthcare')).toBe(true);
    expect(summary()).toBe('医疗健康> 中医');
    expect(stored().selections).toEqual([{ id: 'healthcare', domains: ['tcm'] }]);
  });

  it('a custom industry named like a preset of the other language is a chip of its own', () => {
    openAndSettle({ ...EMPTY, customIndustries: ['Finance'] });
    toggle(chip('Finance'));
    act(() => void i18n.changeLanguage('en-US'));
    expect([isOn('finance'), isOn('Finance')]).toEqual([false, true]);
    expect(getIndustrySelections()).toEqual([{ industry: 'Finance', domains: [] }]);
    expect(document.querySelector('[data-domains-of]')).toBeNull();
  });

  it('reset all asks first; cancelling keeps everything, confirming empties the three lists with one write', () => {
    openAndSettle(BASE);
    fireEvent.click(screen.getByRole('button', { name: '重置全部' }));
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('确定要重置全部行业配置吗？');
    fireEvent.click(within(dialog).getByRole('button', { name: '取消' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect([writes, events]).toEqual([[], 0]);

    fireEvent.change(screen.getByTestId('custom-term-input'), { target: { value: 'kept' } });
    fireEvent.click(screen.getByRole('button', { name: '重置全部' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: '重置全部' }));
    expect(writes.map((w) => JSON.parse(w))).toEqual([EMPTY]);
    expect(events).toBe(1);
    expect(summary()).toBe('未选择');
    expect((screen.getByTestId('custom-term-input') as HTMLInputElement).value).toBe('kept');
  });

  it('an unreadable stored record is not written over on opening, and is kept aside at the first change', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    openAndSettle('{"selections": [oops');
    expect(summary()).toBe('未选择');
    expect(localStorage.getItem(INDUSTRY_CONFIG_KEY)).toBe('{"selections": [oops');
    expect([writes, events]).toEqual([[], 0]);
    toggle(chip('law'));
    expect(localStorage.getItem(INDUSTRY_CONFIG_BACKUP_KEY)).toBe('{"selections": [oops');
    expect(stored()).toEqual({ ...EMPTY, selections: [{ id: 'law', domains: [] }] });
    expect(events).toBe(1);
  });

  it('a refused write shows an error notice, keeps the page as changed and still announces', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    openAndSettle(EMPTY);
    vi.mocked(Storage.prototype.setItem).mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError');
    });
    toggle(chip('law'));
    expect(isOn('law')).toBe(true);
    expect(events).toBe(1);
    expect(stored()).toEqual(EMPTY);
    expect((await screen.findByRole('status')).textContent).toContain('保存行业配置失败');
  });
});

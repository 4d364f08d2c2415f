import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderWithProviders } from '../../test/render';
import { AppEvents, eventBus } from '../../shell/eventBus';
import { i18n } from '../../shell/i18n';
import { PromptSettings } from './PromptSettings';
import { USER_NOTES_BACKUP_KEY, USER_NOTES_KEY, getEnabledUserNotes, type UserNote } from './userNotes';

let events: number;
let off: () => void;
let writes: string[];

beforeEach(() => {
  events = 0;
  off = eventBus.on(AppEvents.USER_NOTES_CHANGED, () => events++);
  writes = [];
  const setItem = Storage.prototype.setItem;
  vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key: string, value: string) {
    if (key === USER_NOTES_KEY) writes.push(value);
    setItem.call(this, key, value);
  });
});

afterEach(() => off());

const note = (id: string, content: string, enabled = true): UserNote => ({ id, content, enabled, createdAt: 1000 });
const THREE = [note('a', '第一条'), note('b', '第二条', false), note('c', '第三条')];
const written = () => writes.map((w) => JSON.parse(w) as UserNote[]);
const stored = (): UserNote[] => JSON.parse(localStorage.getItem(USER_NOTES_KEY)!);

function open(notes?: unknown) {
  renderWithProviders(<PromptSettings />, { storage: notes === undefined ? {} : { [USER_NOTES_KEY]: notes } });
}
/** Opens the tab, then counts only what follows the opening write. */
function openAndSettle(notes?: unknown) {
  open(notes);
  events = 0;
  writes = [];
}

const row = (id: string) => document.querySelector(`[data-note-id="${id}"]`) as HTMLElement;
const input = () => screen.getByTestId('note-input') as HTMLInputElement;
const editField = () => screen.queryByTestId('note-edit-input') as HTMLInputElement | null;
const contents = () => [...document.querySelectorAll('[data-note-id]')].map((r) => r.textContent);

describe('PromptSettings', () => {
  it('with nothing stored: the empty notice, no statistics, one write back and one event', () => {
    open();
    expect(screen.getByText('暂无补充说明，添加后 AI 将根据你的需求进行优化。')).toBeTruthy();
    expect(screen.queryByTestId('note-stats')).toBeNull();
    expect([written(), events]).toEqual([[[]], 1]);
  });

  it.each([
    ['zh-CN', '共 3 条，已启用 2 条'],
    ['en-US', '3 total, 2 enabled'],
  ])('three notes with one disabled: the statistics line in %s', (locale, text) => {
    open(THREE);
    act(() => void i18n.changeLanguage(locale));
    expect(screen.getByTestId('note-stats').textContent).toBe(text);
    expect(row('b').getAttribute('data-enabled')).toBe('false');
    expect(getEnabledUserNotes().map((n) => n.id)).toEqual(['a', 'c']);
  });

  it('Enter adds the trimmed note at the end, enabled; Enter in a blank input adds nothing', async () => {
    const user = userEvent.setup();
    openAndSettle(THREE);
    await user.type(input(), '   {Enter}');
    expect([writes, events]).toEqual([[], 0]);
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000);
    await user.type(input(), '  每句话单独一行 {Enter}');
    expect(writes).toHaveLength(1);
    const added = stored().at(-1)!;
    expect(added).toEqual({ id: added.id, content: '每句话单独一行', enabled: true, createdAt: 1_700_000_000_000 });
    expect(added.id.startsWith((1_700_000_000_000).toString(36))).toBe(true);
    expect(stored().slice(0, 3)).toEqual(THREE);
    expect(input().value).toBe('');
    expect(events).toBe(1);
  });

  it('Enter that picks an input-method candidate does not add', () => {
    openAndSettle([]);
    fireEvent.change(input(), { target: { value: 'zhong' } });
    fireEvent.keyDown(input(), { key: 'Enter', isComposing: true });
    expect([writes, events]).toEqual([[], 0]);
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(written()).toEqual([[expect.objectContaining({ content: 'zhong' })]]);
  });

  it('two notes with the same text are both kept', async () => {
    const user = userEvent.setup();
    openAndSettle([]);
    await user.type(input(), '同一条{Enter}');
    await user.type(input(), '同一条');
    await user.click(screen.getByRole('button', { name: '添加' }));
    expect(stored().map((n) => n.content)).toEqual(['同一条', '同一条']);
    expect(new Set(stored().map((n) => n.id)).size).toBe(2);
    expect(events).toBe(2);
  });

  it('switching a note off keeps it in the list, stored as disabled, and out of the prompts', () => {
    openAndSettle(THREE);
    fireEvent.click(within(row('a')).getByRole('checkbox'));
    expect(stored().map((n) => [n.id, n.enabled])).toEqual([['a', false], ['b', false], ['c', true]]);
    expect(getEnabledUserNotes().map((n) => n.id)).toEqual(['c']);
    expect(row('a').style.opacity).toBe('0.6');
    expect(events).toBe(1);
  });

  it('editing: Enter saves the trimmed text, keeping id, switch and time; a blank text keeps the editor open', async () => {
    const user = userEvent.setup();
    openAndSettle(THREE);
    await user.click(within(row('b')).getByRole('button', { name: '编辑' }));
    expect(document.activeElement).toBe(editField());
    await user.clear(editField()!);
    await user.type(editField()!, '   {Enter}');
    expect(editField()).not.toBeNull();
    expect([writes, events]).toEqual([[], 0]);
    await user.type(editField()!, ' 改过的第二条 {Enter}');
    expect(editField()).toBeNull();
    expect(stored()[1]).toEqual({ ...THREE[1], content: '改过的第二条' });
    expect(events).toBe(1);
  });

  it('Escape and the cancel button close the editor without a write', async () => {
    const user = userEvent.setup();
    openAndSettle(THREE);
    await user.click(within(row('a')).getByRole('button', { name: '编辑' }));
    await user.type(editField()!, '不要的改动{Escape}');
    expect(editField()).toBeNull();
    await user.click(within(row('c')).getByRole('button', { name: '编辑' }));
    await user.type(editField()!, 'x');
    await user.click(within(row('c')).getByRole('button', { name: '取消' }));
    expect(editField()).toBeNull();
    expect(contents()).toEqual(['第一条编辑删除', '第二条编辑删除', '第三条编辑删除']);
    expect([writes, events]).toEqual([[], 0]);
  });

  it('choosing edit on another note moves the editor there and drops the unsaved text; a save of unchanged text still writes', async () => {
    const user = userEvent.setup();
    openAndSettle(THREE);
    await user.click(within(row('a')).getByRole('button', { name: '编辑' }));
    await user.type(editField()!, '未保存');
    await user.click(within(row('c')).getByRole('button', { name: '编辑' }));
    expect(within(row('a')).queryByTestId('note-edit-input')).toBeNull();
    expect(editField()!.value).toBe('第三条');
    await user.click(within(row('c')).getByRole('button', { name: '保存' }));
    expect(written()).toEqual([THREE]);
    expect(events).toBe(1);
  });

  it('deleting asks first: cancel keeps the note, confirm removes it with one write', async () => {
    const user = userEvent.setup();
    openAndSettle(THREE);
    await user.click(within(row('b')).getByRole('button', { name: '删除' }));
    expect(screen.getByRole('dialog').textContent).toContain('确定要删除这条补充说明吗？');
    await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: '取消' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect([writes, events]).toEqual([[], 0]);

    await user.click(within(row('b')).getByRole('button', { name: '删除' }));
    await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: '删除' }));
    expect(written()).toEqual([[THREE[0], THREE[2]]]);
    expect(events).toBe(1);
    expect(row('b')).toBeNull();
  });

  it('an unreadable stored list is not written over on opening, and is kept aside at the first change', async () => {
    const user = userEvent.setup();
    openAndSettle('[{"id": oops');
    expect(screen.getByText('暂无补充说明，添加后 AI 将根据你的需求进行优化。')).toBeTruthy();
    expect([writes, events]).toEqual([[], 0]);
    expect(localStorage.getItem(USER_NOTES_KEY)).toBe('[{"id": oops');
    await user.type(input(), '新的{Enter}');
    expect(localStorage.getItem(USER_NOTES_BACKUP_KEY)).toBe('[{"id": oops');
    expect(stored().map((n) => n.content)).toEqual(['新的']);
  });

  it('a list with an entry that is not a note shows the others and is not written back on opening', () => {
    const raw = JSON.stringify([THREE[0], { content: 'no id' }]);
    openAndSettle(raw);
    expect(contents()).toEqual(['第一条编辑删除']);
    expect(localStorage.getItem(USER_NOTES_KEY)).toBe(raw);
    expect(writes).toEqual([]);
  });

  it('a refused write shows an error notice and keeps the list on screen', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const user = userEvent.setup();
    openAndSettle(THREE);
    vi.mocked(Storage.prototype.setItem).mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError');
    });
    await user.type(input(), '放不下{Enter}');
    expect(contents().at(-1)).toBe('放不下编辑删除');
    expect(stored()).toEqual(THREE);
    expect(events).toBe(1);
    expect((await screen.findByRole('status')).textContent).toContain('保存补充说明失败');
  });
});

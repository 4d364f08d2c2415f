import { describe, expect, it, vi } from 'vitest';
import { AppEvents, eventBus } from '../../shell/eventBus';
import { USER_NOTES_BACKUP_KEY, USER_NOTES_KEY, getEnabledUserNotes, loadUserNotes, newNoteId, readUserNotes, saveUserNotes } from './userNotes';

const note = (id: string, enabled: boolean) => ({ id, content: `内容${id}`, enabled, createdAt: 1 });

describe('user notes store', () => {
  it.each([
    ['missing', null, true],
    ['not JSON', '{oops', false],
    ['not a list', '{"id":"a"}', false],
  ])('a %s value reads as no notes', (_name, raw, readable) => {
    if (raw !== null) localStorage.setItem(USER_NOTES_KEY, raw);
    expect(readUserNotes()).toEqual({ notes: [], readable });
    expect(loadUserNotes()).toEqual([]);
    expect(getEnabledUserNotes()).toEqual([]);
  });

  it('entries that are not notes are left out, and the list is marked as not wholly read', () => {
    localStorage.setItem(USER_NOTES_KEY, JSON.stringify([note('a', true), 'x', { id: 'b', content: 'no flag' }, null]));
    expect(readUserNotes()).toEqual({ notes: [note('a', true)], readable: false });
    expect(getEnabledUserNotes()).toEqual([note('a', true)]);
  });

  it('gives the enabled notes in stored order, as a list the caller may extend', () => {
    const stored = [note('a', true), note('b', false), note('c', true)];
    localStorage.setItem(USER_NOTES_KEY, JSON.stringify(stored));
    const enabled = getEnabledUserNotes();
    expect(enabled).toEqual([stored[0], stored[2]]);
    enabled.push(note('x', true));
    expect(getEnabledUserNotes()).toHaveLength(2);
    expect(loadUserNotes()).toEqual(stored);
  });

  it('reads storage afresh every time', () => {
    localStorage.setItem(USER_NOTES_KEY, JSON.stringify([note('a', true)]));
    expect(getEnabledUserNotes()).toHaveLength(1);
    localStorage.setItem(USER_NOTES_KEY, JSON.stringify([note('a', false)]));
    expect(getEnabledUserNotes()).toEqual([]);
  });

  it('new ids are the time and a random fraction in base 36, and differ', () => {
    const now = 1_700_000_000_000;
    const ids = new Set(Array.from({ length: 50 }, () => newNoteId(now)));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(new RegExp(`^${now.toString(36)}[0-9a-z]+$`));
  });
});

describe('saving the user notes', () => {
  it('writes compact JSON and then announces the change once', () => {
    const heard = vi.fn(() => expect(loadUserNotes()).toEqual([note('a', true)]));
    const off = eventBus.on(AppEvents.USER_NOTES_CHANGED, heard);
    expect(saveUserNotes([note('a', true)])).toBe(true);
    off();
    expect(heard).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem(USER_NOTES_KEY)).toBe('[{"id":"a","content":"内容a","enabled":true,"createdAt":1}]');
  });

  it.each([
    ['not JSON', '{oops'],
    ['not a list', '{"id":"a"}'],
    ['with an entry that is not a note', '[{"id":"a"}]'],
  ])('keeps a stored value %s under the backup key before writing over it', (_name, raw) => {
    localStorage.setItem(USER_NOTES_KEY, raw);
    saveUserNotes([note('b', true)]);
    expect(localStorage.getItem(USER_NOTES_BACKUP_KEY)).toBe(raw);
    expect(loadUserNotes()).toEqual([note('b', true)]);
  });

  it('a refused write answers false, leaves the stored list and still announces', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    localStorage.setItem(USER_NOTES_KEY, JSON.stringify([note('a', true)]));
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError');
    });
    const heard = vi.fn();
    const off = eventBus.on(AppEvents.USER_NOTES_CHANGED, heard);
    expect(saveUserNotes([])).toBe(false);
    off();
    expect(heard).toHaveBeenCalledTimes(1);
    expect(loadUserNotes()).toEqual([note('a', true)]);
  });
});

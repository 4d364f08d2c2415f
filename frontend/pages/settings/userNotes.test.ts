import { describe, expect, it } from 'vitest';
import { USER_NOTES_KEY, getEnabledUserNotes, loadUserNotes } from './userNotes';

const note = (id: string, enabled: boolean) => ({ id, content: `内容${id}`, enabled, createdAt: 1 });

describe('user notes store', () => {
  it.each([
    ['missing', null],
    ['not JSON', '{oops'],
    ['not a list', '{"id":"a"}'],
  ])('a %s value reads as no notes', (_name, raw) => {
    if (raw !== null) localStorage.setItem(USER_NOTES_KEY, raw);
    expect(loadUserNotes()).toEqual([]);
    expect(getEnabledUserNotes()).toEqual([]);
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
});

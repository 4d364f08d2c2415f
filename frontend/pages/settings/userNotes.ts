// The user's prompt notes: short instructions of their own that accompany every language-model
// request. Kept as JSON under one browser-storage key and read afresh on every use, so a reader
// always sees the last write.
import { AppEvents, eventBus } from '../../shell/eventBus';
import { isPlainObject } from '../../shell/storage';
import { writeKeepingUnreadable } from '../storedText';

export const USER_NOTES_KEY = 'sorvanel_user_prompt_notes';
/** Where a stored list that could not be read is kept before it is first written over. */
export const USER_NOTES_BACKUP_KEY = 'sorvanel_user_prompt_notes_unreadable';

export interface UserNote {
  id: string;
  content: string;
  enabled: boolean;
  /** Milliseconds since the epoch. */
  createdAt: number;
}

function isUserNote(v: unknown): v is UserNote {
  return (
    isPlainObject(v) &&
    typeof v.id === 'string' &&
    typeof v.content === 'string' &&
    typeof v.enabled === 'boolean' &&
    typeof v.createdAt === 'number'
  );
}

export interface ReadUserNotes {
  notes: UserNote[];
  /**
   * False when the stored text, or an entry of it, could not be understood (the notes that could
   * are in `notes`); such a list is not written back until the user changes something.
   */
  readable: boolean;
}

/** The notes of a stored text; throws when it is not JSON. */
function parseUserNotes(raw: string | null): ReadUserNotes {
  if (raw === null) return { notes: [], readable: true };
  const parsed: unknown = JSON.parse(raw);
  if (!Array.isArray(parsed)) return { notes: [], readable: false };
  const notes = parsed.filter(isUserNote);
  return { notes, readable: notes.length === parsed.length };
}

/** Reads the stored notes; anything missing or unreadable gives an empty list, silently. */
export function readUserNotes(): ReadUserNotes {
  try {
    return parseUserNotes(window.localStorage.getItem(USER_NOTES_KEY));
  } catch {
    return { notes: [], readable: false };
  }
}

/** The stored notes, or an empty list when the key is missing or cannot be read or parsed. */
export function loadUserNotes(): UserNote[] {
  return readUserNotes().notes;
}

/** A new list of the enabled notes in stored order; the caller may extend it freely. */
export function getEnabledUserNotes(): UserNote[] {
  return loadUserNotes().filter((n) => n.enabled);
}

function isReadableText(raw: string): boolean {
  try {
    return parseUserNotes(raw).readable;
  } catch {
    return false;
  }
}

/**
 * Writes the whole list and then announces the change; true when it was stored. A stored value
 * that could not be read is kept under the backup key first. The change is announced either way,
 * so listeners re-read what is stored.
 */
export function saveUserNotes(notes: UserNote[]): boolean {
  let stored = true;
  try {
    writeKeepingUnreadable(USER_NOTES_KEY, USER_NOTES_BACKUP_KEY, JSON.stringify(notes), isReadableText);
  } catch (err) {
    console.error('保存补充说明失败', err);
    stored = false;
  }
  eventBus.emit(AppEvents.USER_NOTES_CHANGED);
  return stored;
}

/** A unique note id: the time in base 36 followed by the base-36 digits of a random fraction. */
export function newNoteId(now: number = Date.now()): string {
  return now.toString(36) + Math.random().toString(36).slice(2);
}

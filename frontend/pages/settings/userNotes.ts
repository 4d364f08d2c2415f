// The user's prompt notes: short instructions of their own that accompany every language-model
// request. Kept as JSON under one browser-storage key and read afresh on every use, so a reader
// always sees the last write.

export const USER_NOTES_KEY = 'sorvanel_user_prompt_notes';

export interface UserNote {
  id: string;
  content: string;
  enabled: boolean;
  /** Milliseconds since the epoch. */
  createdAt: number;
}

/** The stored notes, or an empty list when the key is missing or cannot be read or parsed. */
export function loadUserNotes(): UserNote[] {
  try {
    const raw = window.localStorage.getItem(USER_NOTES_KEY);
    if (raw === null) return [];
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? (parsed as UserNote[]) : [];
  } catch {
    return [];
  }
}

/** A new list of the enabled notes in stored order; the caller may extend it freely. */
export function getEnabledUserNotes(): UserNote[] {
  // A hand-edited entry that is not an object must not break every prompt.
  return loadUserNotes().filter((n) => n !== null && typeof n === 'object' && n.enabled === true);
}

// Writing a record over a stored value that its reader cannot understand: the old text is copied
// aside first, so a damaged or newer-format record of the user's is never lost to the first write.

/**
 * Writes `text` under `key`. When the text stored there now is not readable by `isReadable`, it
 * is copied to `backupKey` first; when that copy fails nothing is written. Throws when a write fails.
 */
export function writeKeepingUnreadable(key: string, backupKey: string, text: string, isReadable: (raw: string) => boolean): void {
  let current: string | null = null;
  try {
    current = window.localStorage.getItem(key);
  } catch {
    // Storage that cannot be read: there is nothing we could keep, the write decides.
  }
  if (current !== null && current !== text && !isReadable(current)) {
    window.localStorage.setItem(backupKey, current);
  }
  window.localStorage.setItem(key, text);
}

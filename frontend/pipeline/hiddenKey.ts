// The API key field while the key is hidden shows a mask, never the key: eight dots and the last
// four characters. Edits of the masked text are mapped back onto the real key.

const DOTS = '••••••••';

export function maskKey(key: string): string {
  if (key === '') return '';
  return DOTS + Array.from(key).slice(-4).join('');
}

/**
 * The key after an edit of the masked field. Typing at the end appends to the key, deleting at the
 * end removes from its end; any other edit (typing over a selection, pasting into the middle)
 * makes what the user typed the whole key, with the mask's dots left out.
 */
export function editHiddenKey(key: string, nextText: string): string {
  const shown = maskKey(key);
  if (nextText === '') return '';
  if (nextText.startsWith(shown)) return key + nextText.slice(shown.length);
  if (shown.startsWith(nextText)) {
    const removed = Array.from(shown).length - Array.from(nextText).length;
    return Array.from(key).slice(0, Math.max(0, Array.from(key).length - removed)).join('');
  }
  return nextText.replaceAll('•', '');
}

/** A message cut for display: at most `limit` characters, then "...". */
export function cutMessage(text: string, limit = 30): string {
  const chars = Array.from(text);
  return chars.length > limit ? chars.slice(0, limit).join('') + '...' : text;
}

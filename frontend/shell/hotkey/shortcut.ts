// Shortcut texts as the hotkey tab builds them and the core registers them: the held modifiers
// in the order Ctrl, Alt, Shift, then one key name, joined by "+" ("F11", "Ctrl+Alt+R").

/** Whether a shortcut is a bare function key F1 to F12 (either case), which acts on a double press. */
export function isFunctionKey(shortcut: string): boolean {
  const m = /^[Ff]([1-9]\d?)$/.exec(shortcut.trim());
  if (!m) return false;
  const n = Number(m[1]);
  return n >= 1 && n <= 12;
}

const NAMED_CODES = new Set(['Space', 'Escape', 'Enter', 'Backspace', 'Tab', 'Home', 'End', 'PageUp', 'PageDown', 'Insert', 'Delete']);
const ARROWS: Readonly<Record<string, string>> = { ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right' };

/**
 * The name of a physical key code in a shortcut text, or null for a key that cannot be part of
 * one (the numeric keypad, F13 and above, punctuation, media keys ...). Codes name physical keys,
 * so the keyboard layout does not matter.
 */
export function keyNameOf(code: string): string | null {
  if (isFunctionKey(code) && code.startsWith('F')) return code;
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1]!;
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1]!;
  if (NAMED_CODES.has(code)) return code;
  return ARROWS[code] ?? null;
}

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta']);

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/**
 * The shortcut text of a key-down, or null when the press names no shortcut: a modifier pressed
 * on its own, or a key without a name. The Windows/Super key is never part of the text.
 */
export function shortcutFromKeyPress(e: KeyPress): string | null {
  if (MODIFIER_KEYS.has(e.key)) return null;
  const name = keyNameOf(e.code);
  if (!name) return null;
  const parts: string[] = [];
  if (e.ctrlKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  parts.push(name);
  return parts.join('+');
}

/** A shortcut as the core compares it: trimmed and without blanks. */
export function normaliseShortcut(shortcut: string): string {
  return shortcut.trim().replace(/\s+/g, '');
}

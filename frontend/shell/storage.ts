// Typed reads of browser storage. A stored value is checked against the type of its default, and
// a value of the wrong type falls back to that one default, so a hand-edited or stale entry can
// never hand a module a value it would crash on.

type Validator = (value: unknown) => boolean;

export const isString: Validator = (v) => typeof v === 'string';
export const isBoolean: Validator = (v) => typeof v === 'boolean';
export const isFiniteNumber: Validator = (v) => typeof v === 'number' && Number.isFinite(v);
export const isStringArray: Validator = (v) => Array.isArray(v) && v.every((x) => typeof x === 'string');

/** The check implied by a default value's own type. */
export function validatorFor(defaultValue: unknown): Validator {
  if (Array.isArray(defaultValue)) return (v) => Array.isArray(v);
  switch (typeof defaultValue) {
    case 'string':
      return isString;
    case 'boolean':
      return isBoolean;
    case 'number':
      return isFiniteNumber;
    default:
      return (v) => v !== null && typeof v === typeof defaultValue;
  }
}

export function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/**
 * Merges a stored record over its defaults, key by key. A known key takes the stored value when
 * it has the right type and its default otherwise; keys the defaults do not know are carried
 * along unchanged. A stored value that is not an object gives the defaults.
 */
export function mergeOverDefaults<T extends object>(
  defaults: T,
  stored: unknown,
  validators: Partial<Record<keyof T, Validator>> = {},
  onRejected?: (key: string, value: unknown) => void,
): T {
  const result: Record<string, unknown> = { ...(defaults as Record<string, unknown>) };
  if (!isPlainObject(stored)) {
    if (stored !== undefined && stored !== null) onRejected?.('', stored);
    return result as T;
  }
  for (const [key, value] of Object.entries(stored)) {
    if (Object.prototype.hasOwnProperty.call(defaults, key)) {
      const check = validators[key as keyof T] ?? validatorFor((defaults as Record<string, unknown>)[key]);
      if (check(value)) result[key] = value;
      else onRejected?.(key, value);
    } else {
      result[key] = value;
    }
  }
  return result as T;
}

/** Reads a local-storage entry; any failure reads as absent. */
export function readLocal(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

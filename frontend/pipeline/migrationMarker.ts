// What a value moved from browser storage into the store file leaves under its old key, so that
// no API key stays behind in browser storage.
import { isPlainObject } from '../shell/storage';

export const MIGRATION_MARKER = '{"migrated":true}';

/** Whether a parsed legacy value is the marker itself (nothing left to move). */
export function isMigrationMarker(value: unknown): boolean {
  return isPlainObject(value) && value.migrated === true && Object.keys(value).length === 1;
}

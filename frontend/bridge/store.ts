import { invoke } from './core';
import { SHELL_OPS } from './native';

/**
 * A key-value store file of the shell (such as "secure.dat") in the user's data folder.
 * Values are JSON; a missing key reads as null. Every call rejects outside the shell.
 */
export interface KeyValueStore {
  get<T = unknown>(key: string): Promise<T | null>;
  set(key: string, value: unknown): Promise<void>;
  /** Removes a key; answers whether it was there. */
  delete(key: string): Promise<boolean>;
  save(): Promise<void>;
}

export function loadStore(file: string): KeyValueStore {
  return {
    async get<T>(key: string) {
      const v = await invoke<T | null | undefined>(SHELL_OPS.storeGet, { path: file, key });
      return v ?? null;
    },
    async set(key, value) {
      await invoke(SHELL_OPS.storeSet, { path: file, key, value });
    },
    async delete(key) {
      return (await invoke<boolean>(SHELL_OPS.storeDelete, { path: file, key })) === true;
    },
    async save() {
      await invoke(SHELL_OPS.storeSave, { path: file });
    },
  };
}

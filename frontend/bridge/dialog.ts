import { invoke } from './core';
import { SHELL_OPS } from './native';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

/** Asks the user for one existing file; resolves with its full path, or null when cancelled. */
export async function openFileDialog(options: { title?: string; filters?: DialogFilter[] } = {}): Promise<string | null> {
  const path = await invoke<unknown>(SHELL_OPS.dialogOpen, { ...options });
  return typeof path === 'string' && path !== '' ? path : null;
}

/** Asks the user where to save; resolves with the chosen full path, or null when cancelled. */
export async function saveFileDialog(
  options: { title?: string; defaultPath?: string; filters?: DialogFilter[] } = {},
): Promise<string | null> {
  const path = await invoke<unknown>(SHELL_OPS.dialogSave, { ...options });
  return typeof path === 'string' && path !== '' ? path : null;
}

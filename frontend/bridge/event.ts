import { invoke } from './core';
import { isInShell, SHELL_OPS } from './native';

export { listen, type UnlistenFn } from './core';

/** Sends an event to the pages of every window. Outside the shell it does nothing. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  if (!isInShell()) return;
  await invoke(SHELL_OPS.emit, { event, payload: payload ?? null });
}

/** Sends an event to the pages of the windows with this label. Outside the shell it does nothing. */
export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  if (!isInShell()) return;
  await invoke(SHELL_OPS.emitTo, { label, event, payload: payload ?? null });
}

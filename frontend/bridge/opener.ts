import { invoke } from './core';
import { SHELL_OPS } from './native';

/** Opens an address in the system's default browser (the shell accepts https, http, mailto and tel). */
export async function openUrl(url: string): Promise<void> {
  await invoke(SHELL_OPS.openUrl, { url });
}

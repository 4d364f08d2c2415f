// What the data tab's reset removes: the whole history with its recordings, every value the page
// keeps in browser storage, and the server and AI-provider settings of the store file. The
// hotkeys (the database's settings table) stay; they are registered by the core.
import { invoke, loadStore } from '../../bridge';
import { LLM_ACTIVE_KEY, LLM_CONFIGS_KEY, whenLlmConfigsWritten } from '../../pipeline/llmConfig';
import { SECURE_STORE_FILE, SERVER_CONFIG_KEY, serverConfigWritesSettled } from '../../pipeline/serverConfig';

const SECURE_KEYS = [SERVER_CONFIG_KEY, LLM_CONFIGS_KEY, LLM_ACTIVE_KEY] as const;

/**
 * Clears the history, the recordings and the stored settings, in that order; the first failure
 * rejects and leaves the later steps undone. The page must be reloaded afterwards: the settings
 * held in memory are the old ones until then.
 */
export async function resetAppData(): Promise<void> {
  await invoke('clear_transcriptions');
  await invoke('clear_audio_files');
  // A write still queued would put a record back after the delete.
  await Promise.all([serverConfigWritesSettled(), whenLlmConfigsWritten()]);
  const store = loadStore(SECURE_STORE_FILE);
  for (const key of SECURE_KEYS) await store.delete(key);
  await store.save();
  window.localStorage.clear();
  window.sessionStorage.clear();
}

/** Loads the page afresh, so every provider starts from the defaults. */
export function reloadPage(): void {
  window.location.reload();
}

// The page's only road to the desktop shell: native commands, events between windows, the
// windows themselves, the key-value store, file dialogs, the URL opener and the version query.
export { invoke, listen, signalReady, type UnlistenFn } from './core';
export { emit, emitTo } from './event';
export { isInShell } from './native';
export {
  AppWindow,
  getCurrentWindow,
  getWindow,
  createWindow,
  workAreaFor,
  type WindowOptions,
  type PhysicalPosition,
  type ScreenArea,
} from './window';
export { loadStore, type KeyValueStore } from './store';
export { openFileDialog, saveFileDialog, type DialogFilter } from './dialog';
export { openUrl } from './opener';
export { getVersion, shellControlPlaneUrls, type ShellControlPlaneUrls } from './app';
export type * from './commands';

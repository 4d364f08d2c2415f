import { injectedBridge } from './native';

export { listen, type UnlistenFn } from './core';

/** Sends an event to the pages of every window. Outside the shell it does nothing. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  const bridge = injectedBridge();
  if (!bridge) return;
  await bridge.emit(event, payload ?? null);
}

/** Sends an event to the pages of the windows with this label. Outside the shell it does nothing. */
export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  const bridge = injectedBridge();
  if (!bridge) return;
  await bridge.emitTo(label, event, payload ?? null);
}

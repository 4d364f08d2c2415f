import { injectedBridge, NOT_IN_SHELL } from './native';
import type { CommandArgsParam, CommandName, CommandResult, ShellOperation } from './commands';

/**
 * Calls a native command. Resolves with its JSON answer (null for commands without one) and
 * rejects with the command's error string. Outside the desktop shell there is nothing to call,
 * so the promise rejects at once. The core's commands are typed by the command map; the
 * shell's own operations ("plugin:...") by their wrappers in this folder.
 */
export function invoke<K extends CommandName>(cmd: K, ...args: CommandArgsParam<K>): Promise<CommandResult<K>>;
export function invoke<T = unknown>(cmd: ShellOperation, args?: Record<string, unknown>): Promise<T>;
export function invoke(cmd: string, args?: object): Promise<unknown> {
  const bridge = injectedBridge();
  if (!bridge) return Promise.reject(`${NOT_IN_SHELL}: ${cmd}`);
  try {
    return bridge.invoke(cmd, (args ?? {}) as Record<string, unknown>);
  } catch (err) {
    return Promise.reject(err);
  }
}

export type UnlistenFn = () => void;

/** Subscribes to an event sent by the core or another window. Outside the shell it does nothing. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): UnlistenFn {
  const bridge = injectedBridge();
  if (!bridge) return () => {};
  const stop = bridge.listen(event, (e) => handler(e?.payload as T));
  return () => stop();
}

/**
 * Tells the shell that this page has attached its listeners, so that the events held for it are
 * delivered. Outside the shell it does nothing.
 */
export function signalReady(): void {
  const bridge = injectedBridge();
  if (!bridge) return;
  bridge.ready().catch((err: unknown) => console.error('[bridge] 通知就绪失败:', err));
}

import { injectedBridge, NOT_IN_SHELL, type EventCallback } from './native';

/**
 * Calls a native command. Resolves with its JSON answer (null for commands without one) and
 * rejects with the command's error string. Outside the desktop shell there is nothing to call,
 * so the promise rejects at once.
 */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = injectedBridge();
  if (!bridge) return Promise.reject(`${NOT_IN_SHELL}: ${cmd}`);
  try {
    return bridge.invoke(cmd, args ?? {}) as Promise<T>;
  } catch (err) {
    return Promise.reject(err);
  }
}

export type UnlistenFn = () => void;

// One shell subscription per event name; page listeners are kept here, so unsubscribing works
// whether or not the shell itself can remove a callback.
const registries = new WeakMap<object, Map<string, Set<EventCallback>>>();

/** Subscribes to an event sent by the core or another window. Outside the shell it does nothing. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): UnlistenFn {
  const bridge = injectedBridge();
  if (!bridge) return () => {};
  let listeners = registries.get(bridge);
  if (!listeners) {
    listeners = new Map();
    registries.set(bridge, listeners);
  }
  let set = listeners.get(event);
  if (!set) {
    const created = new Set<EventCallback>();
    set = created;
    listeners.set(event, created);
    bridge.on(event, (payload) => {
      for (const cb of [...created]) {
        if (!created.has(cb)) continue; // removed by an earlier listener of this dispatch
        try {
          cb(payload);
        } catch (err) {
          console.error(`[bridge] 事件 ${event} 处理失败:`, err);
        }
      }
    });
  }
  const cb = handler as EventCallback;
  // Wrap so that the same handler subscribed twice unsubscribes independently.
  const entry: EventCallback = (payload) => cb(payload);
  set.add(entry);
  return () => {
    set.delete(entry);
  };
}

import type { InjectedBridge, ShellEvent } from '../bridge/native';

export interface InvokeCall {
  cmd: string;
  args: Record<string, unknown>;
}

/** A scripted answer: a value, or a function of the arguments (which may throw to reject). */
export type Answer = ((args: Record<string, unknown>) => unknown) | string | number | boolean | object | null | undefined;

export interface FakeBridge {
  /** Every invoke in call order, shell facilities included. */
  readonly calls: InvokeCall[];
  /** The arguments of every call of one command. */
  callsOf(cmd: string): Record<string, unknown>[];
  /** Scripts the answer of a command (replacing an earlier one). */
  answer(cmd: string, answer: Answer): void;
  /** Scripts a command to reject with this error text. */
  fail(cmd: string, error: string): void;
  /** Delivers an event to the page as the shell would. */
  emit(event: string, payload?: unknown): void;
  /** Removes the object from the page again. */
  uninstall(): void;
}

const FAIL = Symbol('fail');
interface Failure {
  [FAIL]: string;
}

/**
 * Installs a stand-in for the shell's injected object. Commands without a scripted answer resolve
 * with null (as commands without an answer do), unless `strict` is set, where they reject the way
 * the shell rejects a command that does not exist. `config` is what the shell hands the page at
 * start (`__SORVANEL__.config`).
 */
export function installFakeBridge(
  script: Record<string, Answer> = {},
  options: { label?: string; strict?: boolean; config?: Record<string, unknown> } = {},
): FakeBridge {
  const calls: InvokeCall[] = [];
  const answers = new Map<string, Answer | Failure>(Object.entries(script));
  const listeners = new Map<string, Set<(e: ShellEvent) => void>>();

  const invoke = (cmd: string, args?: Record<string, unknown>): Promise<unknown> => {
    const a = args ?? {};
    calls.push({ cmd, args: a });
    if (!answers.has(cmd)) {
      return options.strict ? Promise.reject(`Command ${cmd} not found`) : Promise.resolve(null);
    }
    const answer = answers.get(cmd);
    if (answer && typeof answer === 'object' && FAIL in answer) return Promise.reject((answer as Failure)[FAIL]);
    try {
      return Promise.resolve(typeof answer === 'function' ? (answer as (x: typeof a) => unknown)(a) : answer);
    } catch (err) {
      return Promise.reject(err);
    }
  };

  // Shaped like the shell's object: emit, emitTo and ready are shell operations under invoke.
  const injected: InjectedBridge = {
    label: options.label ?? 'main',
    config: Object.freeze({ ...(options.config ?? {}) }),
    invoke,
    listen(event, cb) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const entry = (e: ShellEvent) => cb(e);
      set.add(entry);
      return () => void set.delete(entry);
    },
    emit: (event, payload) => invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload }),
    emitTo: (label, event, payload) =>
      invoke('plugin:event|emit_to', { label, event, payload: payload === undefined ? null : payload }),
    ready: () => invoke('plugin:event|ready'),
  };
  window.__SORVANEL__ = injected;

  return {
    calls,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    answer: (cmd, answer) => void answers.set(cmd, answer),
    fail: (cmd, error) => void answers.set(cmd, { [FAIL]: error }),
    emit: (event, payload) => {
      for (const cb of [...(listeners.get(event) ?? [])]) cb({ event, payload: payload ?? null });
    },
    uninstall: () => {
      if (window.__SORVANEL__ === injected) delete window.__SORVANEL__;
    },
  };
}

import { SHELL_OPS } from '../bridge/native';
import { installFakeBridge, type Answer, type FakeBridge } from './fakeBridge';

type StoreOp = 'get' | 'set' | 'delete' | 'save';

/** One store file of the fake shell: the values as saved, the unsaved ones, and every operation. */
export interface FakeStoreFile {
  /** What the file on disk holds (written by save). */
  readonly saved: Record<string, unknown>;
  /** The store's current values (set but perhaps not saved yet). */
  readonly values: Record<string, unknown>;
  /** Store operations in call order: "get KEY", "set KEY", "delete KEY", "save". */
  readonly ops: string[];
}

export interface FakeStoreBridge extends FakeBridge {
  file(path: string): FakeStoreFile;
  /** Makes the next calls of one store operation wait until the returned function is called. */
  hold(op: StoreOp): () => void;
  /** Makes one store operation reject with this text (until cleared with null). */
  breakOp(op: StoreOp, error: string | null): void;
}

/**
 * A fake shell whose key-value store keeps its files in memory, seeded with `files` (path -> the
 * values the file holds). Other commands answer as `script` says; `options` go to the bridge.
 */
export function installFakeStore(
  files: Record<string, Record<string, unknown>> = {},
  script: Record<string, Answer> = {},
  options: Parameters<typeof installFakeBridge>[1] = {},
): FakeStoreBridge {
  const store = new Map<string, { saved: Record<string, unknown>; values: Record<string, unknown>; ops: string[] }>();
  const fileOf = (path: string) => {
    let f = store.get(path);
    if (!f) {
      const seed = structuredClone(files[path] ?? {});
      f = { saved: seed, values: structuredClone(seed), ops: [] };
      store.set(path, f);
    }
    return f;
  };
  const gates = new Map<string, Promise<void>>();
  const broken = new Map<string, string>();

  const op = (name: StoreOp, run: (args: Record<string, unknown>) => unknown) => async (args: Record<string, unknown>) => {
    const gate = gates.get(name);
    if (gate) await gate;
    const f = fileOf(String(args.path));
    f.ops.push(name === 'save' ? 'save' : `${name} ${String(args.key)}`);
    const error = broken.get(name);
    if (error !== undefined) throw error;
    return run(args);
  };

  const bridge = installFakeBridge({
    ...script,
    [SHELL_OPS.storeGet]: op('get', (a) => structuredClone(fileOf(String(a.path)).values[String(a.key)] ?? null)),
    [SHELL_OPS.storeSet]: op('set', (a) => {
      fileOf(String(a.path)).values[String(a.key)] = structuredClone(a.value);
      return null;
    }),
    [SHELL_OPS.storeDelete]: op('delete', (a) => {
      const values = fileOf(String(a.path)).values;
      const key = String(a.key);
      const had = Object.prototype.hasOwnProperty.call(values, key);
      delete values[key];
      return had;
    }),
    [SHELL_OPS.storeSave]: op('save', (a) => {
      const f = fileOf(String(a.path));
      f.saved = structuredClone(f.values);
      return null;
    }),
  }, options);

  return {
    ...bridge,
    file: (path) => fileOf(path),
    hold(name) {
      let release!: () => void;
      gates.set(
        name,
        new Promise<void>((r) => {
          release = r;
        }),
      );
      return () => {
        gates.delete(name);
        release();
      };
    },
    breakOp(name, error) {
      if (error === null) broken.delete(name);
      else broken.set(name, error);
    },
  };
}

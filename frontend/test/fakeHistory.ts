import type { TranscriptionRecord } from '../bridge/commands';
import { SHELL_OPS } from '../bridge/native';
import { installFakeBridge, type Answer, type FakeBridge } from './fakeBridge';

/** The store's UTC "YYYY-MM-DD HH:MM:SS" of an instant. */
export function utcText(ms: number): string {
  return new Date(ms).toISOString().slice(0, 19).replace('T', ' ');
}

/** A history row with the store's defaults: plain text, nothing else kept. */
export function record(id: number, createdAt: string, fields: Partial<TranscriptionRecord> = {}): TranscriptionRecord {
  return {
    id,
    original_text: `记录 ${id}`,
    optimized_text: null,
    translated_text: null,
    audio_path: null,
    duration_ms: null,
    model_id: null,
    stt_provider: 'cloud',
    stt_latency_ms: null,
    ai_tokens: null,
    ai_input_tokens: null,
    ai_output_tokens: null,
    ai_latency_ms: null,
    created_at: createdAt,
    ...fields,
  };
}

/** A command whose answers wait: each call is answered (as it was when called) once released. */
export interface HeldCalls {
  readonly calls: { args: Record<string, unknown>; release: () => void }[];
  /** Answers every call still waiting and lets later calls through at once. */
  stop(): void;
}

export interface FakeHistory extends FakeBridge {
  /** The table, in insertion order. */
  readonly rows: TranscriptionRecord[];
  /** Recording files: path -> base64 of the bytes. */
  readonly files: Map<string, string>;
  /** The files written through write_text_file: path -> content. */
  readonly written: Map<string, string>;
  /** Makes later calls of a command wait for their release. */
  hold(cmd: string): HeldCalls;
  /** The path the save dialog answers next (null: cancelled). */
  savePath: string | null;
}

const asciiLower = (s: string) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());

/** The database's LIKE '%query%': ASCII letters case-insensitive, "%" and "_" wildcards. */
function likeContains(text: string | null, query: string): boolean {
  if (text === null) return false;
  const pattern = [...asciiLower(query)]
    .map((c) => (c === '%' ? '.*' : c === '_' ? '.' : c.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')))
    .join('');
  return new RegExp(pattern, 's').test(asciiLower(text));
}

/**
 * A fake shell whose history commands behave like the core's store over `rows`, whose recordings
 * are `files`, and whose save dialog answers `savePath`. Other commands answer as `script` says.
 */
export function installFakeHistory(
  initial: TranscriptionRecord[],
  files: Record<string, string> = {},
  script: Record<string, Answer> = {},
): FakeHistory {
  const rows = initial.map((r) => ({ ...r }));
  const fileMap = new Map(Object.entries(files));
  const written = new Map<string, string>();
  const held = new Map<string, HeldCalls>();
  const since = (args: Record<string, unknown>) => {
    const s = Number(args.sinceTimestamp ?? 0);
    return s > 0 ? utcText(s * 1000) : '';
  };
  // Newest first; rows of one second in insertion order reversed (the store leaves it undefined).
  const newestFirst = (list: TranscriptionRecord[]) =>
    [...list].sort((a, b) => (a.created_at === b.created_at ? b.id - a.id : a.created_at < b.created_at ? 1 : -1));

  const commands: Record<string, (args: Record<string, unknown>) => unknown> = {
    list_transcriptions: (a) => {
      const limit = Number(a.limit ?? 200);
      const offset = Number(a.offset ?? 0);
      return newestFirst(rows).slice(offset, offset + limit).map((r) => ({ ...r }));
    },
    count_transcriptions: (a) => {
      const bound = since(a);
      const inRange = rows.filter((r) => r.created_at >= bound);
      return [inRange.length, inRange.reduce((sum, r) => sum + (r.duration_ms ?? 0), 0)];
    },
    search_transcriptions: (a) => {
      const bound = since(a);
      const q = String(a.query);
      return newestFirst(rows)
        .filter((r) => r.created_at >= bound)
        .filter((r) => likeContains(r.original_text, q) || likeContains(r.optimized_text, q) || likeContains(r.translated_text, q))
        .map((r) => ({ ...r }));
    },
    delete_transcription: (a) => {
      const at = rows.findIndex((r) => r.id === Number(a.id));
      if (at >= 0) rows.splice(at, 1);
      return null;
    },
    clear_transcriptions: () => {
      rows.splice(0, rows.length);
      return null;
    },
    clear_transcription_audio_path: (a) => {
      let changed = 0;
      for (const r of rows) {
        if (r.audio_path === a.path) {
          r.audio_path = null;
          changed += 1;
        }
      }
      return changed;
    },
    read_audio_file: (a) => {
      const path = String(a.path);
      const bytes = fileMap.get(path);
      if (bytes === undefined) throw `音频文件不存在: ${path}`;
      return bytes;
    },
    write_text_file: (a) => {
      written.set(String(a.path), String(a.content));
      return null;
    },
    [SHELL_OPS.dialogSave]: () => fake.savePath,
  };

  const wrapped: Record<string, Answer> = {};
  for (const [cmd, run] of Object.entries({ ...commands, ...script })) {
    const answer = typeof run === 'function' ? (run as (a: Record<string, unknown>) => unknown) : () => run;
    wrapped[cmd] = (args) => {
      // The answer is what the store held when the call arrived, delivered when released.
      let outcome: { ok: true; value: unknown } | { ok: false; error: unknown };
      try {
        outcome = { ok: true, value: answer(args) };
      } catch (error) {
        outcome = { ok: false, error };
      }
      const settle = () => (outcome.ok ? outcome.value : Promise.reject(outcome.error));
      const gate = held.get(cmd);
      if (!gate) return settle();
      return new Promise((resolve) => gate.calls.push({ args, release: () => resolve(settle()) }));
    };
  }

  const bridge = installFakeBridge(wrapped);
  const fake: FakeHistory = {
    ...bridge,
    rows,
    files: fileMap,
    written,
    savePath: null,
    hold(cmd) {
      const gate: HeldCalls = {
        calls: [],
        stop() {
          held.delete(cmd);
          for (const c of gate.calls) c.release();
        },
      };
      held.set(cmd, gate);
      return gate;
    },
  };
  return fake;
}

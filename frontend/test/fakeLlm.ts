// A fake shell for the local AI step: the store file with one active provider, `call_llm_api`
// answering from a script, and the prompt debug log kept in memory.
import { installFakeStore, type FakeStoreBridge } from './fakeStore';
import type { Answer } from './fakeBridge';
import { loadLlmConfigs, resetLlmConfigCache } from '../pipeline/llmConfig';

export const FAKE_API_KEY = 'sk-secret-0123456789';

export interface FakeLlmOptions {
  /** The active provider's id; null: none chosen. */
  providerId?: string | null;
  /** Saved settings of the active provider; absent: never saved. */
  saved?: { apiKey: string; baseUrl: string; modelId: string } | null;
  /** What the model answers, in turn, by the call's user text, or a thrown/rejected error. */
  reply?: (args: Record<string, unknown>) => string | Promise<string>;
  /** Initial content of the prompt debug log file (absent: no file). */
  debugLog?: string;
  /** Further commands of the shell, and what the shell hands the page at start. */
  script?: Record<string, Answer>;
  config?: Record<string, unknown>;
}

export interface FakeLlm extends FakeStoreBridge {
  /** The `args` record of every `call_llm_api` call, in order. */
  llmCalls(): Record<string, unknown>[];
  /** The debug log file's content, or null when it was never written. */
  debugLogText(): string | null;
  /** Makes every read of the debug log take this long (to let appends overlap). */
  slowDebugLog(ms: number): void;
}

export async function installFakeLlm(options: FakeLlmOptions = {}): Promise<FakeLlm> {
  const providerId = options.providerId === undefined ? 'deepseek' : options.providerId;
  const saved =
    options.saved === undefined
      ? { apiKey: FAKE_API_KEY, baseUrl: 'https://llm.example/v1/', modelId: 'model-x' }
      : options.saved;
  const secure: Record<string, unknown> = {};
  if (providerId !== null) secure.llm_active = { providerId, regionId: 'china' };
  if (saved && providerId) secure.llm_configs = { [providerId]: { ...saved, updatedAt: 1 } };

  let logText: string | null = options.debugLog ?? null;
  let readDelay = 0;
  const reply = options.reply ?? ((a) => `答:${String(a.userText)}`);

  resetLlmConfigCache();
  const bridge = installFakeStore(
    { 'secure.dat': secure },
    {
      ...options.script,
      call_llm_api: async (a) => {
        const text = await reply(a.args as Record<string, unknown>);
        return { text, promptTokens: 10, completionTokens: 5, totalTokens: 15, latencyMs: 42 };
      },
      read_prompt_debug_log: async () => {
        const text = logText ?? '[]';
        if (readDelay) await new Promise((r) => setTimeout(r, readDelay));
        return text;
      },
      write_prompt_debug_log: (a) => {
        logText = String(a.content);
        return null;
      },
    },
    { config: options.config },
  );
  await loadLlmConfigs();
  return {
    ...bridge,
    llmCalls: () => bridge.callsOf('call_llm_api').map((a) => a.args as Record<string, unknown>),
    debugLogText: () => logText,
    slowDebugLog: (ms) => void (readDelay = ms),
  };
}

// The page's in-process publish/subscribe. Events carry no payload: listeners read what changed
// from the state it concerns (storage, the history database, the settings).

export const AppEvents = {
  TRANSCRIPTION_SAVED: 'transcription-saved',
  STT_MODEL_LOADING: 'stt-model-loading',
  STT_MODEL_LOADED: 'stt-model-loaded',
  ASR_MODEL_SWITCHED: 'asr-model-switched',
  INDUSTRY_CONFIG_CHANGED: 'industry-config-changed',
  USER_NOTES_CHANGED: 'user-notes-changed',
  SERVER_CONNECTION_CHANGED: 'server-connection-changed',
  RECORDING_LONG_SESSION: 'recording-long-session',
  STREAM_SESSION_TIMEOUT: 'stream-session-timeout',
} as const;

export type AppEventName = (typeof AppEvents)[keyof typeof AppEvents];

type Callback = () => void;

export class EventBus {
  // A set per event, created on first subscription and kept even when empty.
  private readonly listeners = new Map<string, Set<Callback>>();

  on(event: AppEventName, callback: Callback): () => void {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    const owner = set;
    owner.add(callback);
    return () => {
      owner.delete(callback);
    };
  }

  emit(event: AppEventName): void {
    const set = this.listeners.get(event);
    if (!set) return;
    // Iterating the live set: a callback removed before its turn is skipped, one added during
    // the emit runs after the others, as a JavaScript Set iterator guarantees. A callback that
    // re-subscribes itself would be met again, so each runs at most once per emit.
    const called = new Set<Callback>();
    for (const callback of set) {
      if (called.has(callback)) continue;
      called.add(callback);
      try {
        callback();
      } catch (err) {
        // Straight to the console so that it shows whatever the log level.
        console.error(`EventBus: 事件 ${event} 回调执行错误:`, err);
      }
    }
  }
}

export const eventBus = new EventBus();

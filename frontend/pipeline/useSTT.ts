// Whether the cloud speech server can be reached and which of its models are ready, and the short
// connection log the recorder also writes into. Checked when the main window starts (with a few
// retries), when the server settings change, and after a long recording.
import { useCallback, useEffect, useRef, useState } from 'react';
import { AppEvents, eventBus } from '../shell/eventBus';
import { logger } from '../shell/logger';
import { checkHealth, testConnection, type ServerModel } from './serverClient';
import { getServerBaseUrl, getServerConfig } from './serverConfig';
import { failureMessage } from './timedRequest';

export interface SttStatus {
  connected: boolean;
  serverUrl: string;
  readyModels: string[];
  availableModels: ServerModel[];
  uptimeSeconds?: number;
  error?: string;
}

export const TIMEOUT_MS = 5000;
export const MAX_RETRIES = 3;
export const RETRY_INTERVAL_MS = 3000;
export const MAX_LOG_ENTRIES = 20;
/** A healthy server that lists no model cannot transcribe. */
export const NO_MODELS_TEXT = '服务器未返回可用的模型（模型列表为空或无法读取，可能需要 API Key）';

/**
 * The operation's own outcome, or a failure with `message` when it has not finished after `ms`.
 * The operation is not cancelled; its late outcome is ignored.
 */
export function withTimeout<T>(operation: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(message)), ms);
    operation.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (err: unknown) => {
        clearTimeout(timer);
        reject(err);
      },
    );
  });
}

export interface StatusCheck {
  connected: boolean;
  status: SttStatus;
  /** The connection-log line of this check. */
  log: string;
}

/** One connection check against the configuration cached now; never rejects. */
export async function checkServerStatus(): Promise<StatusCheck> {
  const config = getServerConfig();
  const serverUrl = getServerBaseUrl(config);
  const notConnected = (error: string, log: string): StatusCheck => ({
    connected: false,
    status: { connected: false, serverUrl, readyModels: [], availableModels: [], error },
    log,
  });
  try {
    const test = await withTimeout(testConnection(config), TIMEOUT_MS, `连接超时（${TIMEOUT_MS / 1000}秒）`);
    if (test.success && test.models) {
      const readyModels = test.models.filter((m) => m.status === 'ready').map((m) => m.id);
      const status: SttStatus = { connected: true, serverUrl, readyModels, availableModels: test.models };
      try {
        const health = await withTimeout(checkHealth(config), TIMEOUT_MS, '健康检查超时');
        if (typeof health.uptime_seconds === 'number') status.uptimeSeconds = health.uptime_seconds;
      } catch {
        // The uptime is only shown; the server answered the test.
      }
      return { connected: true, status, log: `连接成功: ${readyModels.length} 个模型已加载` };
    }
    const error = test.success ? NO_MODELS_TEXT : test.message;
    return notConnected(error, `连接失败: ${error}`);
  } catch (err) {
    const message = failureMessage(err);
    return notConnected(message, `检查状态失败: ${message}`);
  }
}

export interface UseSttResult {
  status: SttStatus | null;
  isLoading: boolean;
  error: string | null;
  checkStatus: () => Promise<boolean>;
  refreshStatus: () => Promise<boolean>;
  logs: string[];
  addLog: (text: string) => void;
  clearLogs: () => void;
}

export function useSTT(): UseSttResult {
  const [status, setStatus] = useState<SttStatus | null>(null);
  const [isLoading, setIsLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [logs, setLogs] = useState<string[]>([]);
  const retryCount = useRef(0);

  const addLog = useCallback((text: string) => {
    const entry = `[${new Date().toLocaleTimeString()}] ${text}`;
    setLogs((prev) => [entry, ...prev].slice(0, MAX_LOG_ENTRIES));
  }, []);
  const clearLogs = useCallback(() => setLogs([]), []);

  const checkStatus = useCallback(async () => {
    setIsLoading(true);
    setError(null);
    const check = await checkServerStatus();
    setStatus(check.status);
    if (!check.connected) setError(check.status.error ?? null);
    addLog(check.log);
    setIsLoading(false);
    return check.connected;
  }, [addLog]);

  useEffect(() => {
    let active = true;
    let retryTimer: ReturnType<typeof setTimeout> | undefined;
    const startupLoop = async () => {
      logger.debug('[useSTT] 启动连接检测...');
      const connected = await checkStatus();
      if (!active) return;
      if (connected) {
        retryCount.current = 0;
        logger.debug('[useSTT] 连接成功');
      } else if (retryCount.current < MAX_RETRIES) {
        retryCount.current += 1;
        logger.debug(`[useSTT] 连接失败，${RETRY_INTERVAL_MS / 1000}秒后重试 (${retryCount.current}/${MAX_RETRIES})`);
        retryTimer = setTimeout(() => {
          retryTimer = undefined;
          void startupLoop();
        }, RETRY_INTERVAL_MS);
      } else {
        logger.warn('[useSTT] 连接检测已达最大重试次数，请手动检查服务器状态');
      }
    };
    void startupLoop();

    const offChanged = eventBus.on(AppEvents.SERVER_CONNECTION_CHANGED, () => {
      // A waiting start-up loop goes on with a renewed count.
      retryCount.current = 0;
      void checkStatus();
    });
    const offLong = eventBus.on(AppEvents.RECORDING_LONG_SESSION, () => {
      logger.debug('[useSTT] 录音超过 300 秒，触发连接状态检测');
      void checkStatus();
    });
    return () => {
      active = false;
      if (retryTimer !== undefined) clearTimeout(retryTimer);
      offChanged();
      offLong();
    };
  }, [checkStatus]);

  return { status, isLoading, error, checkStatus, refreshStatus: checkStatus, logs, addLog, clearLogs };
}

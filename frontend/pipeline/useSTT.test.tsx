import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { checkServerStatus, MAX_LOG_ENTRIES, NO_MODELS_TEXT, useSTT, withTimeout } from './useSTT';
import { AppEvents, eventBus } from '../shell/eventBus';
import { quietConsole, startServerForPage, until, type CloudServer } from '../test/cloudServer';

const HEALTH = '/api/v1/health';

let server: CloudServer;
let warn: ReturnType<typeof quietConsole>;

beforeEach(() => {
  warn = quietConsole();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});
afterEach(async () => {
  vi.useRealTimers();
  await server?.stop();
});

async function start(options: Parameters<typeof startServerForPage>[0] = {}) {
  ({ server } = await startServerForPage(options));
}

/** Renders the hook and lets its first check reach its end. */
async function mounted() {
  const hook = renderHook(() => useSTT());
  await until(() => hook.result.current.logs.length >= 1, 'the first check');
  return hook;
}
const logCount = (hook: Awaited<ReturnType<typeof mounted>>) => hook.result.current.logs.length;

describe('one check', () => {
  it('is connected with the ready models of a listed model set', async () => {
    await start();
    const hook = await mounted();
    const { status, error, isLoading, logs } = hook.result.current;
    expect(status).toMatchObject({
      connected: true,
      serverUrl: server.url,
      readyModels: ['fake-asr-zh'],
      availableModels: [expect.objectContaining({ id: 'fake-asr-zh' }), expect.objectContaining({ id: 'fake-asr-en' })],
      uptimeSeconds: expect.any(Number),
    });
    expect([error, isLoading]).toEqual([null, false]);
    expect(logs[0]).toMatch(/^\[.+\] 连接成功: 1 个模型已加载$/);
    // Health and models inside the test, then health again for the uptime.
    expect(server.requests.map((r) => r.path)).toEqual([HEALTH, '/api/v1/models', HEALTH]);
  });

  it.each<[string, Parameters<typeof startServerForPage>[0], (s: CloudServer) => void]>([
    ['lists no models', { models: [] }, () => {}],
    ['refuses the model list without a key', {}, (s) => void (s.apiKey = 'needed')],
  ])('is not connected when a healthy server %s', async (_name, options, setup) => {
    await start(options);
    setup(server);
    const check = await checkServerStatus();
    expect(check).toEqual({
      connected: false,
      status: { connected: false, serverUrl: server.url, readyModels: [], availableModels: [], error: NO_MODELS_TEXT },
      log: `连接失败: ${NO_MODELS_TEXT}`,
    });
  });

  it('fails with the time-out text when the test takes over 5 s, even if it answers later', async () => {
    await start();
    server.faults.hang = [HEALTH];
    const outcome = checkServerStatus();
    await server.waitForRequest((r) => r.path === HEALTH && r.method === 'GET');
    await vi.advanceTimersByTimeAsync(5000);
    expect(await outcome).toMatchObject({
      connected: false,
      status: { error: '连接超时（5秒）' },
      log: '检查状态失败: 连接超时（5秒）',
    });
  });

  it('stays connected without uptime when the uptime check fails', async () => {
    await start();
    let healthCalls = 0;
    const realFetch = globalThis.fetch;
    vi.spyOn(globalThis, 'fetch').mockImplementation((input, init) => {
      if (String(input).endsWith(HEALTH) && ++healthCalls === 2) return Promise.reject(new TypeError('Load failed'));
      return realFetch(input, init);
    });
    const check = await checkServerStatus();
    expect(check.connected).toBe(true);
    expect(check.status).not.toHaveProperty('uptimeSeconds');
  });

  it('reports a server that cannot be reached', async () => {
    await start();
    await server.stop();
    const check = await checkServerStatus();
    expect(check.connected).toBe(false);
    expect(check.log).toMatch(/^连接失败: 连接失败: /);
    expect(check.status.error).toMatch(/^连接失败: /);
  });

  it('withTimeout hands on the outcome that comes first', async () => {
    await expect(withTimeout(Promise.resolve(1), 10, 'late')).resolves.toBe(1);
    await expect(withTimeout(Promise.reject(new Error('boom')), 10, 'late')).rejects.toThrow('boom');
    const never = withTimeout(new Promise(() => {}), 10, 'late');
    vi.advanceTimersByTime(10);
    await expect(never).rejects.toThrow('late');
  });
});

describe('the start-up loop', () => {
  it('tries four times, 3 s after each failed check ended, then only warns', async () => {
    await start();
    await server.stop();
    const hook = await mounted();
    for (let n = 2; n <= 4; n++) {
      await vi.advanceTimersByTimeAsync(2999);
      expect(logCount(hook)).toBe(n - 1);
      await vi.advanceTimersByTimeAsync(1);
      await until(() => logCount(hook) === n, `check ${n}`);
    }
    await vi.advanceTimersByTimeAsync(60_000);
    expect(logCount(hook)).toBe(4);
    expect(warn).toHaveBeenCalledWith('[useSTT] 连接检测已达最大重试次数，请手动检查服务器状态');
    expect(hook.result.current.status?.connected).toBe(false);
    expect(hook.result.current.error).toMatch(/^连接失败: /);
  });

  it('renews its retries on "server-connection-changed" and checks at once', async () => {
    await start();
    await server.stop();
    const hook = await mounted();
    await vi.advanceTimersByTimeAsync(3000);
    await until(() => logCount(hook) === 2, 'the first retry');
    act(() => eventBus.emit(AppEvents.SERVER_CONNECTION_CHANGED));
    await until(() => logCount(hook) === 3, 'the check of the event');
    // The waiting loop goes on with three retries again: four more checks in all.
    for (let n = 4; n <= 6; n++) {
      await vi.advanceTimersByTimeAsync(3000);
      await until(() => logCount(hook) === n, `check ${n}`);
    }
    await vi.advanceTimersByTimeAsync(3000);
    await until(() => logCount(hook) === 7, 'the last retry');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(logCount(hook)).toBe(7);
  });

  it('stops retrying once connected, and checks again after a long recording', async () => {
    await start();
    server.faults.html502 = [HEALTH];
    const hook = await mounted();
    server.resetFaults();
    await vi.advanceTimersByTimeAsync(3000);
    await until(() => hook.result.current.status?.connected === true, 'the retry');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(logCount(hook)).toBe(2);
    act(() => eventBus.emit(AppEvents.RECORDING_LONG_SESSION));
    await until(() => logCount(hook) === 3, 'the check of the long recording');
  });

  it('cancels a pending retry when it goes away', async () => {
    await start();
    await server.stop();
    const hook = await mounted();
    hook.unmount();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(logCount(hook)).toBe(1);
  });
});

describe('the connection log', () => {
  it('keeps the newest 20 entries, newest first, and can be cleared', async () => {
    await start();
    const hook = await mounted();
    act(() => {
      for (let i = 1; i <= 21; i++) hook.result.current.addLog(`条目 ${i}`);
    });
    const logs = hook.result.current.logs;
    expect(logs).toHaveLength(MAX_LOG_ENTRIES);
    expect(logs[0]).toMatch(/^\[\S.*\] 条目 21$/);
    expect(logs.at(-1)).toMatch(/ 条目 2$/);
    act(() => hook.result.current.clearLogs());
    expect(hook.result.current.logs).toEqual([]);
  });
});

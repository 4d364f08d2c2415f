import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { renderWithProviders } from '../test/render';
import { quietConsole, startServerForPage, type CloudServer } from '../test/cloudServer';
import type { FakeBridge } from '../test/fakeBridge';
import { AppEvents, eventBus } from '../shell/eventBus';
import { CONTROL_PLANE_URL_KEY } from './regionService';
import { getServerConfig, saveServerConfig, serverConfigWritesSettled } from './serverConfig';
import { latencyLabel, ServerSettings } from './ServerSettings';

let server: CloudServer;
let bridge: FakeBridge;
let changes: number;
let offChanges: () => void;

const node = (id: string) => document.querySelector(`[data-node="${id}"]`) as HTMLElement;
const statusLine = () => screen.queryByTestId('server-status');
const latencyOf = (id: string) => within(node(id)).queryByTestId('node-latency');

async function start(options: Parameters<typeof startServerForPage>[0] = {}) {
  ({ server, bridge } = await startServerForPage(options));
}

/** Renders the tab and waits for its first connect to end. */
async function show() {
  renderWithProviders(<ServerSettings />);
  await waitFor(() => expect(statusLine()).not.toBeNull());
}

const storedConfigs = () => bridge.callsOf('plugin:store|set').filter((a) => a.key === 'server_config').map((a) => a.value);

beforeEach(() => {
  quietConsole();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  changes = 0;
  offChanges = eventBus.on(AppEvents.SERVER_CONNECTION_CHANGED, () => changes++);
});

afterEach(async () => {
  offChanges();
  await server?.stop();
});

describe('latency labels', () => {
  it.each<[number, string, string | null]>([
    [-1, '超时', '#e74c3c'],
    [0, '0ms', '#2ecc71'],
    [99, '99ms', '#2ecc71'],
    [100, '100ms', '#f39c12'],
    [299, '299ms', '#f39c12'],
    [300, '300ms', '#e74c3c'],
    [1500, '1500ms', '#e74c3c'],
  ])('%s ms reads %j in %s', (ms, text, color) => {
    expect(latencyLabel(ms, '测速中...', '超时')).toEqual({ text, color });
  });

  it('shows a running probe muted', () => {
    expect(latencyLabel('testing', '测速中...', '超时')).toEqual({ text: '测速中...', color: null });
  });
});

describe('connect', () => {
  it('on opening replaces a stored control-plane address, lists the nodes and announces the connection', async () => {
    await start({
      regions: [
        { id: 'cn-anhui', name: '安徽' },
        { id: 'cn-beijing', name: '北京' },
        { id: 'cn-shanghai', name: '上海', status: 'offline' },
        { id: 'eu-west', name: 'Europe' },
      ],
    });
    window.localStorage.setItem(CONTROL_PLANE_URL_KEY, 'https://old.example.com');
    await show();
    expect(statusLine()!.textContent).toBe('连接成功，获取到 4 个节点');
    expect(statusLine()!.style.color).toBe('rgb(46, 204, 113)');
    expect(window.localStorage.getItem(CONTROL_PLANE_URL_KEY)).toBe(server.url);
    expect((screen.getByTestId('server-address') as HTMLInputElement).value).toBe(server.url);
    expect(['cn-anhui', 'cn-guangzhou', 'cn-beijing', 'cn-shanghai'].map((id) => node(id).dataset.online)).toEqual([
      'true',
      'false',
      'true',
      'false',
    ]);
    expect(node('cn-anhui').getAttribute('aria-pressed')).toBe('true');
    expect(changes).toBe(1);
    // The stored node was in the list: nothing to save.
    expect(storedConfigs()).toEqual([]);
  });

  it('replaces a stored node missing from the list by the default node and saves it before the success line', async () => {
    await start({ regions: [{ id: 'cn-beijing' }, { id: 'cn-guangzhou' }], defaultRegion: 'cn-guangzhou' });
    saveServerConfig({ ...getServerConfig(), regionId: 'cn-gone', apiKey: 'k' });
    await serverConfigWritesSettled();
    await show();
    expect(getServerConfig()).toMatchObject({ regionId: 'cn-guangzhou', apiKey: 'k' });
    expect(node('cn-guangzhou').getAttribute('aria-pressed')).toBe('true');
    await serverConfigWritesSettled();
    expect(storedConfigs().at(-1)).toMatchObject({ regionId: 'cn-guangzhou', apiKey: 'k' });
  });

  it('takes the first node when the answer names no default', async () => {
    await start();
    server.faults.regionsAnswer = [{ id: 'cn-shanghai' }, { id: 'cn-beijing' }];
    saveServerConfig({ ...getServerConfig(), regionId: 'cn-gone' });
    await show();
    expect(getServerConfig().regionId).toBe('cn-shanghai');
  });

  it.each([
    ['an empty list', { regionsAnswer: { regions: [] } }, '服务器未返回节点列表', false],
    ['a list of the wrong shape', { regionsAnswer: { regions: 'none' } }, '连接失败: 服务器返回格式错误', true],
    ['a failing control plane', { status: { '/api/v1/regions': 503 } }, '连接失败: HTTP 503', true],
  ])('reports %s in red and announces nothing', async (_what, faults, message, cannotGetNodes) => {
    await start();
    server.faults = faults;
    await show();
    expect(statusLine()!.textContent).toBe(message);
    expect(statusLine()!.style.color).toBe('rgb(231, 76, 60)');
    expect(!!screen.queryByTestId('server-no-nodes')).toBe(cannotGetNodes);
    expect(changes).toBe(0);
    expect(screen.queryByText(/测速/)).toBeNull();
    expect(document.querySelectorAll('[data-online="true"]')).toHaveLength(0);
  });

  it('connects again on the button, emptying the grid while it runs', async () => {
    await start();
    await show();
    server.faults.delayMs = { '/api/v1/regions': 300 };
    fireEvent.click(screen.getByText('连接'));
    expect(screen.getByText('连接中...').closest('button')!.disabled).toBe(true);
    expect(statusLine()).toBeNull();
    expect(document.querySelectorAll('[data-online="true"]')).toHaveLength(0);
    await waitFor(() => expect(statusLine()?.textContent).toBe('连接成功，获取到 3 个节点'));
    expect(changes).toBe(2);
  });
});

describe('nodes', () => {
  it('the speed test fills the labels of the online nodes only', async () => {
    await start({
      regions: [
        { id: 'cn-anhui', pingDelayMs: 5 },
        { id: 'cn-beijing', pingStatus: 500 },
        { id: 'cn-shanghai', status: 'offline' },
      ],
    });
    await show();
    fireEvent.click(screen.getByText(/测速$/));
    expect(latencyOf('cn-anhui')!.textContent).toBe('测速中...');
    expect(screen.getByText(/📡 测速中.../).closest('button')!.disabled).toBe(true);
    expect(screen.getByText(/自动选择/).closest('button')!.disabled).toBe(true);
    await waitFor(() => expect(latencyOf('cn-anhui')!.textContent).toMatch(/^\d+ms$/));
    await waitFor(() => expect(latencyOf('cn-beijing')!.textContent).toBe('超时'));
    expect(latencyOf('cn-beijing')!.style.color).toBe('rgb(231, 76, 60)');
    expect(latencyOf('cn-shanghai')).toBeNull();
    expect(latencyOf('cn-guangzhou')).toBeNull();
    await waitFor(() => expect(screen.getByText(/📡 测速$/).closest('button')!.disabled).toBe(false));
    expect(changes).toBe(1);
  });

  it('the automatic choice saves the fastest node, names it and announces it once', async () => {
    await start({
      regions: [
        { id: 'cn-anhui', name: '安徽', pingDelayMs: 400 },
        { id: 'cn-beijing', name: '北京', pingDelayMs: 20 },
      ],
    });
    await show();
    changes = 0;
    fireEvent.click(screen.getByText(/自动选择/));
    await waitFor(() => expect(statusLine()?.textContent).toBe('已自动选择最优节点: 北京'));
    expect(changes).toBe(1);
    expect(getServerConfig().regionId).toBe('cn-beijing');
    expect(node('cn-beijing').getAttribute('aria-pressed')).toBe('true');
    await serverConfigWritesSettled();
    expect(storedConfigs()).toHaveLength(1);
    expect(storedConfigs()[0]).toMatchObject({ regionId: 'cn-beijing' });
    // The labels are not the automatic choice's business.
    expect(latencyOf('cn-beijing')).toBeNull();
  });

  it('names a chosen node without a name by its id, and no grid node shows as selected', async () => {
    await start({ regions: [{ id: 'eu-west', pingDelayMs: 5 }, { id: 'cn-anhui', status: 'offline' }] });
    await show();
    fireEvent.click(screen.getByText(/自动选择/));
    await waitFor(() => expect(statusLine()?.textContent).toBe('已自动选择最优节点: eu-west'));
    expect(document.querySelectorAll('[data-node][aria-pressed="true"]')).toHaveLength(0);
  });

  it('a click on an online node saves it and announces it, again when it is already chosen; offline nodes do nothing', async () => {
    await start();
    await show();
    changes = 0;
    fireEvent.click(node('cn-beijing'));
    expect(statusLine()).toBeNull();
    expect(getServerConfig().regionId).toBe('cn-beijing');
    expect(node('cn-beijing').getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(node('cn-beijing'));
    fireEvent.click(node('cn-shanghai'));
    fireEvent.click(node('cn-guangzhou'));
    expect(changes).toBe(2);
    await serverConfigWritesSettled();
    expect(storedConfigs().map((c) => (c as { regionId: string }).regionId)).toEqual(['cn-beijing', 'cn-beijing']);
  });
});

// The page and the cloud speech server, end to end. The real program, started with
// SORVANEL_CONTROL_PLANE_URL pointing at the fake server (e2e/fakes/cloudServer.mjs), checks the
// server when its main window starts; the page's own server modules, run inside its web view,
// fetch the node list, probe the nodes and pass the connection check through the page's content
// security policy and CORS. With the server hung or gone the check fails with its own text in time.
import { test, runTests, assert, assertEqual, waitFor, withApp } from './lib/harness.mjs';
import { buildPageProbe } from './lib/pageProbe.mjs';
import { startCloudServer } from './fakes/cloudServer.mjs';

const ORIGIN = 'app://localhost';
const HEALTH = '/api/v1/health';
const MODELS = '/api/v1/models';

const probe = await buildPageProbe('__server', {
  getDefaultControlPlaneUrl: 'pipeline/serverAddress',
  fetchRegions: 'pipeline/regionService',
  selectBestRegion: 'pipeline/regionService',
  checkServerStatus: 'pipeline/useSTT',
});

// Runs `window.__server.<fn>(...args)` in the page; fails the test on a rejection.
async function call(s, fn, ...args) {
  const r = await s.run(`return await window.__server[${JSON.stringify(fn)}](...args);`, ...args);
  assert(r.ok, `${fn} rejected: ${r.error}`);
  return r.value;
}

const gets = (server) => server.requests.filter((r) => r.method === 'GET');

test('the program checks the fake server from its page, and the check fails cleanly once it is gone', async () => {
  const server = await startCloudServer({
    regions: [
      { id: 'cn-anhui', name: '安徽', pingDelayMs: 5 },
      { id: 'cn-beijing', name: '北京', pingDelayMs: 600 },
      { id: 'cn-shanghai', name: '上海', status: 'offline' },
    ],
  });
  try {
    await withApp(
      async (s) => {
        // ---- the main window's own check at start: health and models of the connection test, then
        // health again for the uptime, which comes only after the test passed with a model list
        await waitFor('the start-up check', () => gets(server).length >= 3, { timeout: 20_000 });
        assertEqual(gets(server).slice(0, 3).map((r) => r.path), [HEALTH, MODELS, HEALTH], 'start-up check requests');
        for (const r of server.requests) assertEqual(r.origin, ORIGIN, `origin of ${r.method} ${r.path}`);
        for (const path of [HEALTH, MODELS]) {
          const pre = server.preflights(path);
          assert(pre.length > 0, `no preflight for ${path}`);
          assert(/content-type/i.test(pre[0].headers['access-control-request-headers'] ?? ''), `preflight of ${path} asks for Content-Type`);
        }

        // ---- the page's modules inside the web view
        assertEqual(await s.execute(probe), true, 'probe installed');
        assertEqual(await call(s, 'getDefaultControlPlaneUrl'), server.url, 'address handed over by the program');

        server.clearRequests();
        const list = await call(s, 'fetchRegions', server.url);
        assertEqual(list.defaultRegion, 'cn-anhui', 'default node');
        assertEqual(list.regions.map((r) => [r.id, r.status]), [['cn-anhui', 'online'], ['cn-beijing', 'online'], ['cn-shanghai', 'offline']], 'nodes');
        const regionsGet = server.requestsTo('/api/v1/regions');
        assertEqual([regionsGet.length, regionsGet[0].origin, regionsGet[0].status], [1, ORIGIN, 200], 'node list request');
        assert(server.preflights('/api/v1/regions').length === 1, 'node list preflight');

        assertEqual(await call(s, 'selectBestRegion', list.regions), 'cn-anhui', 'fastest node');
        const pings = server.requests.filter((r) => r.path === '/ping');
        assertEqual(pings.map((r) => `${r.method} ${r.node}`).sort(), ['GET cn-anhui', 'GET cn-beijing'], 'probes of the online nodes');
        assert(pings.every((r) => r.origin === ORIGIN && r.status === 200), 'probes answered to the page');

        // The default node now resolves to its own endpoint from the cached list.
        const ok = await call(s, 'checkServerStatus');
        assertEqual(
          [ok.connected, ok.status.serverUrl, ok.status.readyModels, ok.log],
          [true, server.nodeUrl('cn-anhui'), ['fake-asr-zh'], '连接成功: 1 个模型已加载'],
          'connection check',
        );
        assert(server.requestsTo(HEALTH).every((r) => r.node === 'cn-anhui'), 'checks went to the chosen node');

        // ---- a server that stops answering: the check gives up after its 5 s
        server.faults.hang = [HEALTH];
        const hung = await call(s, 'checkServerStatus');
        assertEqual([hung.connected, hung.log], [false, '检查状态失败: 连接超时（5秒）'], 'hung server');
        server.resetFaults();

        // ---- no server at all
        await server.stop();
        const gone = await call(s, 'checkServerStatus');
        assert(!gone.connected, 'connected without a server');
        assert(gone.status.error.startsWith('连接失败: '), `error text: ${gone.status.error}`);
        assertEqual(gone.log, `连接失败: ${gone.status.error}`, 'log line');
      },
      { env: { SORVANEL_CONTROL_PLANE_URL: server.url } },
    );
  } finally {
    await server.stop();
  }
});

await runTests('server');

// The AI service and server settings tabs in the real program, against a loopback fake chat
// provider and the fake cloud server: a provider's key is entered, saved and tested; after a
// restart the key is back in the field and the store file holds it sealed; the server tab lists
// the fake's nodes, measures them, and a chosen node makes the page check the server there.
// Screenshots go to build/e2e-artifacts/.
import fs from 'node:fs';
import path from 'node:path';
import {
  test, runTests, assert, assertEqual, waitFor, withApp, newDataHome, saveScreenshot, identifier, viewableWindow,
  byXPath, clickXPath, xpathText,
} from './lib/harness.mjs';
import { startFakeChatProvider } from './fakes/fake-chat-provider.mjs';
import { startCloudServer } from './fakes/cloudServer.mjs';

const KEY = 'sk-e2e-SECRET-0123456789';
const MODEL = 'fake-model-1';

// ---- page helpers
const text = xpathText;
const byTestId = (id) => `//*[@data-testid=${JSON.stringify(id)}]`;

// Replaces a text field's content by typing, as a user would (select all, delete, type).
async function typeInto(s, testId, value) {
  const el = await waitFor(`field ${testId}`, () => byXPath(s, byTestId(testId)), { timeout: 5000 });
  await s.click(el);
  await s.sendKeys(el, '\uE009a\uE000\uE003');
  if (value) await s.sendKeys(el, value);
}

const tabState = (s) => s.execute(`
  const q = (id) => document.querySelector('[data-testid="' + id + '"]');
  const pressed = document.querySelector('[data-provider][aria-pressed="true"]');
  return {
    shown: !!q('llm-settings'),
    provider: pressed ? pressed.getAttribute('data-provider') : null,
    model: q('llm-model') ? q('llm-model').value : null,
    baseUrl: q('llm-base-url') ? q('llm-base-url').value : null,
    key: q('llm-api-key') ? q('llm-api-key').value : null,
    keyType: q('llm-api-key') ? q('llm-api-key').type : null,
    test: q('llm-test-result') ? q('llm-test-result').textContent : null,
    testTitle: q('llm-test-result') ? q('llm-test-result').getAttribute('title') : null,
    save: q('llm-save-result') ? q('llm-save-result').textContent : null,
    badges: [...document.querySelectorAll('[data-testid="key-badge"]')].map((b) => b.closest('[data-provider]').getAttribute('data-provider')),
  };`);

const MAIN_TITLE = '索瓦AI';

// Clicks reach the page only once the main window is on screen.
async function openSettingsTab(s, pid, label) {
  await waitFor('main window shown', () => viewableWindow(MAIN_TITLE, pid));
  if (!(await s.execute('return !!document.querySelector(\'[data-testid="settings-tabs"]\')'))) {
    await clickXPath(s, `//aside//button[${text('设置')}]`);
  }
  await clickXPath(s, `//*[@data-testid="settings-tabs"]//button[${text(label)}]`);
}

async function openAiTab(s, pid) {
  await openSettingsTab(s, pid, 'AI 服务');
  await waitFor('the AI service tab', async () => (await tabState(s)).shown);
}

const serverTabState = (s) => s.execute(`
  const status = document.querySelector('[data-testid="server-status"]');
  return {
    status: status ? status.textContent : null,
    nodes: [...document.querySelectorAll('[data-node]')].map((n) => ({
      id: n.getAttribute('data-node'),
      online: n.getAttribute('data-online') === 'true',
      selected: n.getAttribute('aria-pressed') === 'true',
      latency: (n.querySelector('[data-testid="node-latency"]') || {}).textContent || null,
    })),
  };`);

// Lets transitions end and the area repaint, so that a screenshot shows what the user sees.
const settled = (s) =>
  s.run('await Promise.all(document.getAnimations().map((a) => a.finished)); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');

/** The server tab: the fake's nodes under the grid's ids, their latencies, and a chosen node checked. */
async function checkServerTab(s, pid, server) {
  await openSettingsTab(s, pid, '服务节点');
  let st = await waitFor('the node list', async () => {
    const v = await serverTabState(s);
    return v.status ? v : false;
  });
  assertEqual(st.status, '连接成功，获取到 4 个节点', 'connect');
  assertEqual(st.nodes.map((n) => [n.id, n.online, n.selected]), [
    ['cn-anhui', true, true], ['cn-guangzhou', false, false], ['cn-beijing', true, false], ['cn-shanghai', false, false],
  ], 'node grid');

  await clickXPath(s, `//button[contains(., "测速")]`);
  st = await waitFor('the latencies', async () => {
    const v = await serverTabState(s);
    return v.nodes.filter((n) => n.online).every((n) => /^\d+ms$/.test(n.latency ?? '')) ? v : false;
  });
  assertEqual(st.nodes.filter((n) => !n.online).map((n) => n.latency), [null, null], 'offline nodes have no latency');
  const pings = server.requests.filter((r) => r.path === '/ping').map((r) => r.node).sort();
  assert(pings.includes('cn-anhui') && pings.includes('cn-beijing') && !pings.includes('cn-shanghai'), `probes: ${pings}`);

  // Choosing a node makes the page check the server again, at that node.
  server.clearRequests();
  await clickXPath(s, '//*[@data-node="cn-beijing"]');
  const check = await server.waitForRequest((r) => r.path === '/api/v1/health' && r.method === 'GET', 10_000);
  assertEqual(check.node, 'cn-beijing', 'the server is checked at the chosen node');
  st = await serverTabState(s);
  assertEqual(st.nodes.filter((n) => n.selected).map((n) => n.id), ['cn-beijing'], 'chosen node');
  await settled(s);
  await saveScreenshot(s, 'server-settings');
}

test('a provider key is saved, tested and back after a restart; the server tab lists, measures and chooses nodes', async () => {
  const provider = await startFakeChatProvider({ apiKey: KEY, reply: () => 'pong' });
  const server = await startCloudServer({
    regions: [
      { id: 'cn-anhui', name: '安徽', pingDelayMs: 5 },
      { id: 'cn-beijing', name: '北京', pingDelayMs: 120 },
      { id: 'cn-shanghai', name: '上海', status: 'offline' },
      { id: 'eu-west', name: 'Europe', pingDelayMs: 5 },
    ],
  });
  const env = { SORVANEL_CONTROL_PLANE_URL: server.url };
  const home = newDataHome();
  const storeFile = path.join(home, identifier, 'secure.dat');
  try {
    await withApp(async (s, { pid }) => {
      await openAiTab(s, pid);
      let st = await tabState(s);
      assertEqual([st.provider, st.model, st.key], ['deepseek', 'deepseek-chat', ''], 'first show');

      // The relay region offers the custom provider, whose fields the user fills in.
      await clickXPath(s, `//*[@data-testid="llm-regions"]//label[contains(., "中转")]`);
      await waitFor('the custom provider', async () => (await tabState(s)).provider === 'custom');
      await typeInto(s, 'llm-model', MODEL);
      await typeInto(s, 'llm-base-url', provider.baseUrl);
      await typeInto(s, 'llm-api-key', KEY);

      await clickXPath(s, `//button[${text('保存配置')}]`);
      await waitFor('saved', async () => (await tabState(s)).save === '✓ 已保存');

      await clickXPath(s, `//button[${text('测试连接')}]`);
      st = await waitFor('the test result', async () => {
        const v = await tabState(s);
        return v.test && v.test.startsWith('✓') ? v : false;
      });
      assert(/^✓ 连接成功 \(\d+ms\)$/.test(st.test), `test result: ${st.test}`);
      assertEqual(st.badges, ['custom'], 'the saved key shows on its card');
      await saveScreenshot(s, 'llm-settings-tested');

      const sent = provider.requests.at(-1);
      assertEqual([sent.path, sent.headers.authorization, sent.json], [
        '/v1/chat/completions', `Bearer ${KEY}`,
        { max_tokens: 5, messages: [{ content: 'Hi', role: 'user' }], model: MODEL },
      ], 'the test request');

      // A wrong key fails; the message is cut on screen and whole in its tooltip.
      await typeInto(s, 'llm-api-key', 'sk-wrong');
      await clickXPath(s, `//button[${text('测试连接')}]`);
      st = await waitFor('the failed test', async () => {
        const v = await tabState(s);
        return v.testTitle ? v : false;
      });
      assert(st.testTitle.startsWith('Error: 后端测试连接失败: API 错误 (401): '), `failure: ${st.testTitle}`);
      assertEqual(st.test, `${Array.from(st.testTitle).slice(0, 30).join('')}...`, 'cut failure');
      await saveScreenshot(s, 'llm-settings-test-failed');

      // The store file follows in the background.
      await waitFor('the store file written', () => fs.existsSync(storeFile) && fs.readFileSync(storeFile, 'utf8').includes(MODEL));
    }, { dataHome: home, env });

    const text1 = fs.readFileSync(storeFile, 'utf8');
    assert(!text1.includes('SECRET') && !text1.includes('0123456789'), `clear key in secure.dat:\n${text1}`);
    const stored = JSON.parse(text1);
    assertEqual(stored.llm_active, { providerId: 'custom', regionId: 'aggregator' }, 'active provider');
    assertEqual([stored.llm_configs.custom.baseUrl, stored.llm_configs.custom.modelId], [provider.baseUrl, MODEL], 'saved fields');
    assert(stored.llm_configs.custom.apiKey.startsWith('secretbox:v1:'), 'the key is sealed');

    await withApp(async (s, { pid }) => {
      await openAiTab(s, pid);
      const st = await waitFor('the saved provider restored', async () => {
        const v = await tabState(s);
        return v.provider === 'custom' && v.baseUrl === provider.baseUrl ? v : false;
      });
      assertEqual([st.model, st.key, st.keyType], [MODEL, `••••••••${KEY.slice(-4)}`, 'password'], 'hidden key after restart');
      await clickXPath(s, `//button[${text('显示')}]`);
      assertEqual((await tabState(s)).key, KEY, 'the key shown in clear');
      await saveScreenshot(s, 'llm-settings-restored');

      // The AI features: translation on shows the processing mode and the status line.
      await clickXPath(s, `//*[@data-testid="ai-switches"]//label[contains(., "翻译")]`);
      const status = await waitFor('the processing mode box', () => s.execute(`
        const box = document.querySelector('[data-testid="ai-process-mode"]');
        if (!box) return false;
        document.querySelector('[data-testid="ai-status"]').scrollIntoView();
        return document.querySelector('[data-testid="ai-status"]').textContent;`));
      assertEqual(status, '当前状态: AI 优化已关闭, 翻译目标: 英语, 处理方式: 服务端', 'status line');
      await settled(s);
      await saveScreenshot(s, 'llm-settings-ai-features');

      await checkServerTab(s, pid, server);
      await waitFor('the chosen node stored', () => JSON.parse(fs.readFileSync(storeFile, 'utf8')).server_config?.regionId === 'cn-beijing');
    }, { dataHome: home, env });
  } finally {
    await provider.close();
    await server.stop();
  }
});

await runTests('settings-tabs');

// The page's local AI step in the real program: requests built in the page go through the core's
// call_llm_api to a loopback fake chat provider and come back as the fake's text, and with the
// developer switch on the prompt debug log on disk holds each request, newest first, with the key
// masked. The page's modules are built from their sources for this run and loaded into the page
// through the driver, so nothing of the test ships in the program.
import fs from 'node:fs';
import path from 'node:path';
import { test, runTests, assert, assertEqual, waitFor, withApp, repoRoot, identifier } from './lib/harness.mjs';
import { buildPageProbe } from './lib/pageProbe.mjs';
import { startFakeChatProvider } from './fakes/fake-chat-provider.mjs';

const frontend = path.join(repoRoot, 'frontend');
const API_KEY = 'sk-e2e-local-ai-7f3c9a';

const messageOf = (request, role) => request.json.messages.find((m) => m.role === role)?.content;

// FNV-1a over UTF-16 code units, written here again so the page's hash is checked, not reused.
function fnv1a32(text) {
  let h = 2166136261n;
  for (let i = 0; i < text.length; i++) h = ((h ^ BigInt(text.charCodeAt(i))) * 16777619n) % 4294967296n;
  return `fnv1a32:${h.toString(16).padStart(8, '0')}`;
}

test('local AI requests through call_llm_api with the prompt debug log', async () => {
  const provider = await startFakeChatProvider({ apiKey: API_KEY, reply: (r) => `已处理：${messageOf(r, 'user')}` });
  const golden = fs.readFileSync(path.join(frontend, 'pipeline', 'fixtures', 'prompts', 'standard.txt'), 'utf8');
  try {
    const code = await buildPageProbe('__localAi', {
      localAiProcessText: 'pipeline/localAi',
      loadLlmConfigs: 'pipeline/llmConfig',
      setProviderConfig: 'pipeline/llmConfig',
      setActiveProvider: 'pipeline/llmConfig',
      whenLlmConfigsWritten: 'pipeline/llmConfig',
    });
    await withApp(async (s, { dataHome }) => {
      await waitFor('the page rendered', () => s.execute('return !!document.querySelector(\'[data-testid="sidebar"]\')'));
      await s.execute(code);
      const logFile = path.join(dataHome, identifier, 'prompt_debug.json');
      const readLog = () => JSON.parse(fs.readFileSync(logFile, 'utf8'));

      // ---- the custom provider pointed at the fake, the switch on, one optimisation
      const text = '嗯 那个 我们明天上午十点开会';
      const optimised = await s.run(`
        const ai = window.__localAi;
        await ai.loadLlmConfigs();
        ai.setProviderConfig('custom', { apiKey: args[0], baseUrl: args[1], modelId: 'fake-model' });
        ai.setActiveProvider({ providerId: 'custom', regionId: 'aggregator' });
        await ai.whenLlmConfigsWritten();
        localStorage.setItem('sorvanel_debug_prompt', '1');
        return await ai.localAiProcessText({ mode: 'optimize', text: args[2], style: 'standard', flowId: 'rec_e2e' });`,
        API_KEY, provider.baseUrl, text);
      assertEqual(optimised, { ok: true, value: `已处理：${text}` }, 'the fake answer comes back');

      assertEqual(provider.requests.length, 1, 'one request reached the provider');
      const [sent] = provider.requests;
      assertEqual([sent.method, sent.path, sent.headers.authorization], ['POST', '/v1/chat/completions', `Bearer ${API_KEY}`], 'the request line and key');
      assertEqual([sent.json.model, sent.json.temperature, messageOf(sent, 'user')], ['fake-model', 0.3, text], 'the request body');
      assert(messageOf(sent, 'system') === golden, 'the system prompt reaches the provider byte for byte');

      let log = readLog();
      assertEqual(log.length, 1, 'one debug entry');
      assertEqual(log[0].requestHeaders, { 'Content-Type': 'application/json', Authorization: 'Bearer ***' }, 'masked headers');
      assertEqual(
        [log[0].mode, log[0].style, log[0].providerId, log[0].modelId, log[0].requestUrl, log[0].systemPromptLength, log[0].systemPromptHash, log[0].inputTextLength],
        ['optimize', 'standard', 'custom', 'fake-model', `${provider.baseUrl}/chat/completions`, golden.length, fnv1a32(golden), text.length],
        'the debug entry');

      // ---- a translation answered in a code fence: the translated text, a second entry in front
      provider.reply(() => '```json\n{"optimized_text": "我们明天上午10点开会。", "translated_text": "We meet at 10 am tomorrow."}\n```');
      const translated = await s.run(`return await window.__localAi.localAiProcessText(
        { mode: 'translate', text: args[0], translateTarget: '英语' });`, '我们明天上午10点开会。');
      assertEqual(translated, { ok: true, value: 'We meet at 10 am tomorrow.' }, 'the translated text');
      assert(messageOf(provider.requests[1], 'system').includes('将结果翻译为英语。'), 'the translation protocol was asked for');

      // ---- the provider refuses: the core's error text reaches the page unchanged, the entry is still written
      provider.reply(() => ({ status: 401, body: '{"error":{"message":"Incorrect API key provided"}}' }));
      const refused = await s.run(`return await window.__localAi.localAiProcessText({ mode: 'optimize', text: 'x' });`);
      assert(!refused.ok && refused.error.startsWith('LLM API 错误 (401): '), `the refusal: ${JSON.stringify(refused)}`);

      log = readLog();
      assertEqual(log.map((e) => [e.mode, e.hasTranslatePrompt, e.translateTarget ?? null]),
        [['optimize', false, null], ['translate', true, '英语'], ['optimize', false, null]], 'three entries, newest first');
      const raw = fs.readFileSync(logFile, 'utf8');
      assert(!raw.includes(API_KEY), 'the API key is not in the debug log');
      assert(raw.startsWith('[\n  {\n    "version": 2,') && raw.includes('"translateTarget": "英语"'), 'two-space layout, non-ASCII as it is');
    });
  } finally {
    await provider.close();
  }
});

await runTests('localAi');

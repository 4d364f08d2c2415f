// The style page, the industry page and the prompt notes tab in the real program, in both
// interface languages: choices made by clicking and typing are stored, survive a switch of the
// interface language, and reach the language-model step: the local step's request to a loopback
// fake chat provider carries them in its system prompt, and the next dictation with cloud AI on
// sends them in its start options to the fake speech server. Screenshots of the three pages in both languages go to build/e2e-artifacts/.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  test, runTests, assert, assertEqual, waitFor, withApp, saveScreenshot, viewableWindow, byXPath, clickXPath, xpathText,
} from './lib/harness.mjs';
import { buildPageProbe } from './lib/pageProbe.mjs';
import { startFakeChatProvider } from './fakes/fake-chat-provider.mjs';
import { startCloudServer } from './fakes/cloudServer.mjs';
import { dictateByHotkey } from './lib/dictationRoad.mjs';
import { speak } from './lib/pulseAudio.mjs';

const API_KEY = 'sk-e2e-style-pages-51d2';
const MAIN_TITLE = '索瓦AI';
const NOTE = '我的公司名称是“示例科技”';
const DISABLED_NOTE = '这条说明已停用';

const messageOf = (request, role) => request.json.messages.find((m) => m.role === role)?.content;

// Lets transitions end and the area repaint, so that a screenshot shows what the user sees.
const settled = (s) =>
  s.run('await Promise.all(document.getAnimations().map((a) => a.finished)); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');

async function screenshot(s, name, scrollTo = null) {
  await s.execute(`const main = document.querySelector('[data-testid="content"]');
    const target = arguments[0] && document.querySelector(arguments[0]);
    if (target) target.scrollIntoView({ block: 'start' }); else main.scrollTop = 0;
    return true;`, [scrollTo]);
  await settled(s);
  await saveScreenshot(s, name);
}

const nav = (s, label) => clickXPath(s, `//aside//button[${xpathText(label)}]`);
async function settingsTab(s, navLabel, tabLabel) {
  if (!(await s.execute('return !!document.querySelector(\'[data-testid="settings-tabs"]\')'))) await nav(s, navLabel);
  await clickXPath(s, `//*[@data-testid="settings-tabs"]//button[${xpathText(tabLabel)}]`);
}

/** Types into the field with the test id, as a user would, and ends with `end` (Enter: \uE007). */
async function typeInto(s, testId, text, end = '') {
  const el = await waitFor(`field ${testId}`, () => byXPath(s, `//*[@data-testid=${JSON.stringify(testId)}]`), { timeout: 5000 });
  await s.click(el);
  await s.sendKeys(el, text + end);
}

const industryState = (s) => s.execute(`
  return {
    on: [...document.querySelectorAll('[data-industry][data-on="true"]')].map((c) => c.getAttribute('data-industry')),
    domains: [...document.querySelectorAll('[data-domains-of] [data-domain][data-on="true"]')].map((d) => d.closest('[data-domains-of]').getAttribute('data-domains-of') + '/' + d.getAttribute('data-domain')),
    summary: (document.querySelector('[data-testid="industry-summary"]') || {}).textContent,
  };`);

const styleState = (s) => s.execute(`
  return {
    presets: [...document.querySelectorAll('[data-preset]')].map((p) => [p.getAttribute('data-preset'), p.getAttribute('aria-pressed') === 'true', p.getAttribute('aria-disabled') !== 'true']),
    current: document.querySelector('[data-testid="style-current"]').textContent,
    templates: !!document.querySelector('[data-testid="work-templates"]'),
    previews: document.querySelector('[data-testid="style-previews"]').textContent,
  };`);

const storedJson = (s, key) => s.execute('return JSON.parse(localStorage.getItem(arguments[0]));', [key]);

test('the style, industry and prompt pages in both languages; choices reach the language-model step', async () => {
  const provider = await startFakeChatProvider({ apiKey: API_KEY, reply: (r) => `已处理：${messageOf(r, 'user')}` });
  const server = await startCloudServer();
  const phrase = speak(fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanel-style-')), 'phrase', 'How is the return on investment computed');
  try {
    // The page's own modules, built for this run: the local AI handling of a finished dictation
    // and the readers of the two stores. Each injection starts them afresh from storage and the
    // interface language of the moment.
    const probe = await buildPageProbe('__stylePages', {
      handleTranscription: 'pipeline/useTranscriptionHandler',
      getIndustrySelections: 'pages/industry/industryConfig',
      getCustomTermsNote: 'pages/industry/industryConfig',
      getEnabledUserNotes: 'pages/settings/userNotes',
      formatIndustries: 'pipeline/promptBuilder',
      loadLlmConfigs: 'pipeline/llmConfig',
      setProviderConfig: 'pipeline/llmConfig',
      setActiveProvider: 'pipeline/llmConfig',
      whenLlmConfigsWritten: 'pipeline/llmConfig',
    });

    await withApp(async (s, { pid }) => {
      await waitFor('main window shown', () => viewableWindow(MAIN_TITLE, pid));

      // ---- style page, AI off: only the standard style can be chosen
      await nav(s, '风格');
      let st = await waitFor('the style page', () => s.execute('return !!document.querySelector(\'[data-testid="style-page"]\')').then((v) => v && styleState(s)));
      assertEqual(st.presets, [['standard', true, true], ['minimal', false, false], ['minutes', false, false], ['qna', false, false]], 'presets with AI off');
      await clickXPath(s, '//*[@data-preset="minimal"]');
      assertEqual((await storedJson(s, 'sorvanel_style_settings')).preset, 'standard', 'an unavailable preset ignores the click');
      await screenshot(s, 'style-page-zh-CN');

      // ---- industry page: a preset with a field, a custom industry and a term
      await nav(s, '行业词汇');
      await waitFor('the industry page', () => s.execute('return !!document.querySelector(\'[data-industry="finance"]\')'));
      await clickXPath(s, '//*[@data-industry="finance"]//label');
      await clickXPath(s, '//*[@data-domains-of="finance"]//*[@data-domain="banking"]//label');
      await clickXPath(s, '//*[@data-domains-of="finance"]//*[@data-domain="securities"]//label');
      await typeInto(s, 'custom-industry-input', '量子计算');
      await clickXPath(s, `//*[@data-testid="custom-industry-input"]/ancestor::div[2]//button[${xpathText('添加')}]`);
      await typeInto(s, 'custom-term-input', ' ROI ');
      await clickXPath(s, `//*[@data-testid="custom-term-input"]/ancestor::div[2]//button[${xpathText('添加')}]`);
      let ind = await waitFor('the choices', async () => {
        const v = await industryState(s);
        return v.summary.includes('ROI') ? v : false;
      });
      assertEqual([ind.on, ind.domains, ind.summary], [['finance'], ['finance/banking', 'finance/securities'], '金融> 银行, 证券词汇 > ROI'], 'industry page');
      assertEqual(await storedJson(s, 'sorvanel_industry_config'), {
        selections: [{ id: 'finance', domains: ['banking', 'securities'] }], customIndustries: ['量子计算'], customTerms: ['ROI'],
      }, 'stored industry record');
      await screenshot(s, 'industry-page-zh-CN');

      // Reset all asks first; cancelled, nothing changes.
      await clickXPath(s, `//button[${xpathText('重置全部')}]`);
      await waitFor('the reset question', () => s.execute('return !!document.querySelector(\'[role="dialog"]\')'));
      await settled(s);
      await saveScreenshot(s, 'industry-reset-confirm-zh-CN');
      await clickXPath(s, `//*[@role="dialog"]//button[${xpathText('取消')}]`);
      assertEqual((await industryState(s)).on, ['finance'], 'a cancelled reset changes nothing');

      // ---- prompt notes: one added with Enter, one added and switched off
      await settingsTab(s, '设置', '提示增强');
      await typeInto(s, 'note-input', NOTE, '\uE007');
      await typeInto(s, 'note-input', DISABLED_NOTE, '\uE007');
      await waitFor('two notes', () => s.execute('return document.querySelectorAll("[data-note-id]").length === 2'));
      await clickXPath(s, `//*[@data-note-id][contains(., ${JSON.stringify(DISABLED_NOTE)})]//input[@type="checkbox"]`);
      await waitFor('the statistics', () => s.execute('return document.querySelector(\'[data-testid="note-stats"]\').textContent === "共 2 条，已启用 1 条"'));
      await screenshot(s, 'prompt-settings-zh-CN');

      // ---- the local AI step of a finished dictation asks the provider with the choices in its prompt
      await s.execute(probe);
      const handled = await s.run(`
        const p = window.__stylePages;
        await p.loadLlmConfigs();
        p.setProviderConfig('custom', { apiKey: args[0], baseUrl: args[1], modelId: 'fake-model' });
        p.setActiveProvider({ providerId: 'custom', regionId: 'aggregator' });
        await p.whenLlmConfigsWritten();
        const state = {};
        const sink = new Proxy({}, { get: (_, name) => (v) => { state[name] = v; } });
        await p.handleTranscription({ text: '嗯 银行的 ROI 怎么算' }, {
          enableAIOptimize: true, enableTranslate: false, translateTarget: '英语', aiProcessMode: 'local',
          enableAutoPaste: false, autoPasteDelay: 0, showBilingual: false, stylePreset: 'standard',
        }, sink);
        return state;`, API_KEY, provider.baseUrl);
      assert(handled.ok, `local handling: ${JSON.stringify(handled)}`);
      assertEqual([handled.value.setAiText, handled.value.setAiError], ['已处理：嗯 银行的 ROI 怎么算', null], 'the local step ran');
      assertEqual(provider.requests.length, 1, 'one request reached the provider');
      const system = messageOf(provider.requests[0], 'system');
      for (const part of ['专注于金融（银行、证券）等领域', NOTE, '专业词汇（保留原样）：ROI']) {
        assert(system.includes(part), `the system prompt lacks ${part}:\n${system}`);
      }
      assert(!system.includes(DISABLED_NOTE), 'a switched-off note stays out of the prompt');

      // What the cloud request's AI context is built from.
      const cloud = await s.execute(`const p = window.__stylePages;
        return { industries: p.formatIndustries(p.getIndustrySelections()), notes: [...p.getEnabledUserNotes().map((n) => n.content), p.getCustomTermsNote()].join('\\n') };`);
      assertEqual(cloud, { industries: '金融（银行、证券）', notes: `${NOTE}\n专业词汇（保留原样）：ROI` }, 'cloud AI context sources');

      // ---- AI on: the next dictation's start options carry the choices (cloud AI is the default
      // mode); then every style can be chosen, the work style with its templates
      await settingsTab(s, '设置', 'AI 服务');
      await clickXPath(s, '(//*[@data-testid="ai-switches"]//label)[1]');
      const sent = await dictateByHotkey(s, server, phrase);
      assertEqual([sent.enable_ai_optimize, sent.industries, sent.user_notes], [true, cloud.industries, cloud.notes], 'the cloud dictation\'s start options');

      // ---- English: the choices stay on, the readers hand out English names
      await settingsTab(s, '设置', '主题管理');
      await clickXPath(s, `//button[contains(., "English")]`);
      await waitFor('English texts', () => s.execute(`return [...document.querySelectorAll('aside button')].some((b) => b.textContent.trim() === 'Industry Terms')`));

      await nav(s, 'Style');
      await clickXPath(s, '//*[@data-preset="minutes"]');
      await clickXPath(s, `//*[@data-testid="work-templates"]//button[${xpathText('Structured (Background/Request/Conclusion/TODO/Risks)')}]`);
      st = await styleState(s);
      assertEqual(st.presets.map(([id, sel, avail]) => [id, sel, avail]), [['standard', false, true], ['minimal', false, true], ['minutes', true, true], ['qna', false, true]], 'presets with AI on');
      assertEqual(st.current, 'Current style: Work / Structured (Background/Request/Conclusion/TODO/Risks)', 'current style line');
      assert(st.previews.includes('Background: Login function has a bug that needs fixing.'), `structured preview: ${st.previews}`);
      assertEqual(await storedJson(s, 'sorvanel_style_settings'), { preset: 'minutes', workTemplate: 'structured' }, 'stored style');
      await screenshot(s, 'style-page-en-US');
      await screenshot(s, 'style-page-en-US-previews', '[data-testid="style-previews"]');

      await nav(s, 'Industry Terms');
      ind = await waitFor('the industry page in English', async () => {
        const v = await industryState(s);
        return v.summary && v.summary.startsWith('Finance') ? v : false;
      });
      assertEqual([ind.on, ind.domains, ind.summary], [['finance'], ['finance/banking', 'finance/securities'], 'Finance> Banking, SecuritiesTerms > ROI'], 'choices after the language switch');
      await screenshot(s, 'industry-page-en-US');

      await settingsTab(s, 'Settings', 'Prompts');
      await waitFor('the statistics in English', () => s.execute('return document.querySelector(\'[data-testid="note-stats"]\').textContent === "2 total, 1 enabled"'));
      await screenshot(s, 'prompt-settings-en-US');
      await clickXPath(s, `//*[@data-note-id][contains(., ${JSON.stringify(DISABLED_NOTE)})]//button[${xpathText('Delete')}]`);
      await waitFor('the delete question', () => s.execute('return !!document.querySelector(\'[role="dialog"]\')'));
      await settled(s);
      await saveScreenshot(s, 'prompt-delete-confirm-en-US');
      await clickXPath(s, `//*[@role="dialog"]//button[${xpathText('Delete')}]`);
      await waitFor('the note deleted', () => s.execute('return document.querySelector(\'[data-testid="note-stats"]\').textContent === "1 total, 1 enabled"'));

      await s.execute(probe);
      const english = await s.execute('const p = window.__stylePages; return p.formatIndustries(p.getIndustrySelections());');
      assertEqual(english, 'Finance（Banking、Securities）', 'selections in the interface language');

      // A field switched off under the other language is switched off for good.
      await nav(s, 'Industry Terms');
      await clickXPath(s, '//*[@data-domains-of="finance"]//*[@data-domain="securities"]//label');
      await waitFor('the field off', async () => (await storedJson(s, 'sorvanel_industry_config')).selections[0].domains.length === 1);
      assertEqual((await storedJson(s, 'sorvanel_industry_config')).selections, [{ id: 'finance', domains: ['banking'] }], 'stored after the switch');
    }, { env: { SORVANEL_CONTROL_PLANE_URL: server.url } });
  } finally {
    await provider.close();
    await server.stop();
  }
});

await runTests('style-pages');

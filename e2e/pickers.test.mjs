// The language pickers in the real program: the AI service tab's language button and custom
// button open the translation target picker and the custom language dialog, and what they
// confirm becomes the translation target that the next dictation (F11 twice, a spoken phrase,
// F11 twice) sends to the fake cloud server; every flag comes from the program's own assets, none
// from the network; the recognition language picker (whose opener is not built yet) is shown over
// the page through a probe. Screenshots of all three in Chinese and English go to
// build/e2e-artifacts/.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  test, runTests, assert, assertEqual, waitFor, withApp, saveScreenshot, viewableWindow, byXPath, clickXPath, xpathText,
} from './lib/harness.mjs';
import { buildPageProbe } from './lib/pageProbe.mjs';
import { speak } from './lib/pulseAudio.mjs';
import { startCloudServer } from './fakes/cloudServer.mjs';
import { dictateByHotkey } from './lib/dictationRoad.mjs';

const MAIN_TITLE = '索瓦AI';
const ORIGIN = 'app://localhost/';
const text = xpathText;
const byTestId = (id) => `//*[@data-testid=${JSON.stringify(id)}]`;

const phrase = speak(fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanel-pickers-')), 'phrase', 'Please translate this short sentence');

const probe = await buildPageProbe('__pickers', {
  showAsrLanguagePicker: 'test/pageMounts',
  changeUiLocale: 'shell/i18n',
});

// Replaces a text field's content by typing, as a user would (select all, delete, type).
async function typeInto(s, testId, value) {
  const el = await waitFor(`field ${testId}`, () => byXPath(s, byTestId(testId)), { timeout: 5000 });
  await s.click(el);
  await s.sendKeys(el, '\uE009a\uE000\uE003');
  if (value) await s.sendKeys(el, value);
}

async function openAiTab(s, pid, settingsLabel, tabLabel) {
  await waitFor('main window shown', () => viewableWindow(MAIN_TITLE, pid));
  if (!(await s.execute('return !!document.querySelector(\'[data-testid="settings-tabs"]\')'))) {
    await clickXPath(s, `//aside//button[${text(settingsLabel)}]`);
  }
  await clickXPath(s, `//*[@data-testid="settings-tabs"]//button[${text(tabLabel)}]`);
  await waitFor('the AI service tab', () => s.execute('return !!document.querySelector(\'[data-testid="llm-settings"]\')'));
}

// Lets transitions end and the area repaint, so that a screenshot shows what the user sees.
const settled = (s) =>
  s.run('await Promise.all(document.getAnimations().map((a) => a.finished)); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');

const pickerState = (s, id) => s.execute(`
  const q = (x) => document.querySelector('[data-testid="' + x + '"]');
  const body = q(arguments[0] + '-body');
  if (!body) return null;
  return {
    title: q(arguments[0]).querySelector('h3').textContent,
    subtitle: q(arguments[0]).querySelector('p').textContent,
    headings: [...body.querySelectorAll('[data-group] h4')].map((h) => h.textContent),
    shown: [...body.querySelectorAll('[data-language]')].map((c) => c.getAttribute('data-language')),
    selected: q(arguments[0] + '-selected').textContent,
  };`, [id]);

const target = (s) => s.execute(`
  const box = document.querySelector('[data-testid="translate-target-value"]');
  return { shown: box && box.textContent, stored: JSON.parse(localStorage.getItem('sorvanel_app_settings') || '{}').translateTarget };`);

// Scrolls the picker's list through to its end, so that every lazily loaded flag loads, and
// answers each picture's address once all have loaded.
async function loadAllFlags(s, id) {
  await s.run(`
    const body = document.querySelector('[data-testid="' + args[0] + '-body"]');
    while (body.scrollTop + body.clientHeight < body.scrollHeight - 1) {
      body.scrollTop += body.clientHeight / 2;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    }`, id);
  return waitFor('every flag loaded', () => s.execute(`
    const imgs = [...document.querySelectorAll('[data-testid="' + arguments[0] + '"] img')];
    return imgs.every((i) => i.complete && i.naturalWidth > 0) ? imgs.map((i) => i.currentSrc || i.src) : false;`, [id]),
  { timeout: 15_000 });
}

// What the page loaded: every resource entry's address and kind.
const resources = (s) => s.execute(`return performance.getEntriesByType('resource').map((e) => ({ name: e.name, type: e.initiatorType }));`);

/**
 * No flag came from anywhere but the program's own assets. WebKit lists no entries for the
 * program's own scheme, so the resource list holds exactly what left the page: the speech
 * server's checks, and nothing else.
 */
async function checkNoFlagFromNetwork(s, server) {
  const list = await resources(s);
  assert(list.some((r) => r.name.startsWith(server.url)), `the resource list misses the server check: ${JSON.stringify(list)}`);
  const foreign = list.filter((r) => !r.name.startsWith(ORIGIN) && !r.name.startsWith(server.url));
  assertEqual(foreign, [], 'resources from elsewhere than the program and the speech server');
  assertEqual(list.filter((r) => r.type === 'img' || /\.(svg|png)(\?|$)/.test(r.name)).filter((r) => !r.name.startsWith(ORIGIN)), [],
    'pictures from the network');
  assertEqual(server.requests.filter((r) => /\.(svg|png)|flag|\/w[48]0\//i.test(r.url)), [], 'flag requests at the speech server');
}

// A flag addressed outside the program is refused by the page's policy before any request leaves.
async function checkRemotePictureRefused(s, server) {
  const outcome = await s.run(`
    const img = new Image();
    const done = new Promise((r) => { img.onload = () => r('loaded'); img.onerror = () => r('refused'); });
    img.src = args[0];
    return await done;`, `${server.url}/flags/w40/us.png`);
  assertEqual(outcome, { ok: true, value: 'refused' }, 'a remote flag');
  assertEqual(server.requests.filter((r) => r.url.includes('/flags/')), [], 'the remote flag reached the server');
}

test('the AI service tab sets the translation target through the picker and the custom dialog; flags are local; screenshots in both languages', async () => {
  const server = await startCloudServer();
  try {
    await withApp(async (s, { pid }) => {
      await openAiTab(s, pid, '设置', 'AI 服务');
      await clickXPath(s, `//*[@data-testid="ai-switches"]//label[contains(., "翻译")]`);
      await waitFor('the language buttons enabled', () => s.execute(`
        return [...document.querySelectorAll('[data-testid="translate-target"] button')].every((b) => !b.disabled);`));

      // ---- the custom dialog: a dialect typed with blanks around it
      await clickXPath(s, `//button[${text('自定义')}]`);
      await waitFor('the custom dialog', () => byXPath(s, byTestId('custom-language')));
      await settled(s);
      await saveScreenshot(s, 'picker-custom-zh');
      // A name too long for one line of the prompt is refused, with the reason.
      await typeInto(s, 'custom-language-input', `${'长'.repeat(41)}\uE007`);
      const refused = await s.execute(`
        const alert = document.querySelector('[data-testid="custom-language"] [role="alert"]');
        const confirm = [...document.querySelectorAll('[data-testid="custom-language"] button')].find((b) => b.textContent === '确认');
        return { alert: alert && alert.textContent, disabled: confirm.disabled };`);
      assertEqual(refused, { alert: '语言名称最多 40 个字符（现有 41 个）', disabled: true }, 'a 41-character name');
      await settled(s);
      await saveScreenshot(s, 'picker-custom-zh-too-long');
      assertEqual((await target(s)).stored, '英语', 'the refused name is not stored');
      await typeInto(s, 'custom-language-input', '  潮州话 \uE007');
      await waitFor('the custom target', async () => (await target(s)).shown === '潮州话');
      assertEqual(await target(s), { shown: '潮州话', stored: '潮州话' }, 'custom target');
      assert(!(await byXPath(s, byTestId('custom-language')).catch(() => null)), 'the dialog closed');
      let sent = await dictateByHotkey(s, server, phrase);
      assertEqual([sent.enable_translate, sent.translate_target], [true, '潮州话'], 'the dictation after the custom dialog');

      // ---- the picker: grouped, then searched, a row chosen and confirmed
      await clickXPath(s, `//button[${text('选择语言')}]`);
      let st = await waitFor('the picker', () => pickerState(s, 'translate-picker'));
      assertEqual([st.title, st.subtitle, st.selected], ['选择翻译目标语言', '支持 71 种语言，选择后将自动翻译转写结果', '已选择：潮州话'], 'picker texts');
      assertEqual(st.headings, ['推荐 (12)', '亚洲 (21)', '欧洲 (20)', '美洲 (5)', '非洲 (7)', '大洋洲 (6)'], 'groups');
      await settled(s);
      await saveScreenshot(s, 'picker-translate-zh');

      await typeInto(s, 'translate-picker-search', 'ja');
      st = await waitFor('the search result', async () => {
        const v = await pickerState(s, 'translate-picker');
        return v.headings.length === 0 ? v : false;
      });
      assertEqual(st.shown, ['日语'], 'search ja');
      await clickXPath(s, '//*[@data-language="日语"]');
      await waitFor('the pending choice', async () => (await pickerState(s, 'translate-picker')).selected === '已选择：日语');
      await settled(s);
      await saveScreenshot(s, 'picker-translate-zh-chosen');
      await clickXPath(s, `//button[${text('确认选择')}]`);
      await waitFor('the chosen target', async () => (await target(s)).shown === '日语');
      assertEqual(await target(s), { shown: '日语', stored: '日语' }, 'chosen target');
      assertEqual(await pickerState(s, 'translate-picker'), null, 'the picker closed');
      sent = await dictateByHotkey(s, server, phrase);
      assertEqual([sent.enable_translate, sent.translate_target], [true, '日语'], 'the dictation after the picker');

      // ---- every flag of the list, loaded from the program's own assets
      await clickXPath(s, `//button[${text('选择语言')}]`);
      await waitFor('the picker', () => pickerState(s, 'translate-picker'));
      const srcs = await loadAllFlags(s, 'translate-picker');
      assertEqual(srcs.length, 72, 'a flag for each of the 71 rows and the footer');
      assertEqual(srcs.filter((u) => !u.startsWith(`${ORIGIN}assets/`)), [], 'flags outside the assets');
      await checkNoFlagFromNetwork(s, server);
      await checkRemotePictureRefused(s, server);
      await clickXPath(s, `//*[@data-testid="translate-picker"]//button[${text('取消')}]`);
      await waitFor('the picker closed', async () => (await pickerState(s, 'translate-picker')) === null);

      // ---- the recognition language picker, shown over the page
      assertEqual(await s.execute(probe), true, 'probe installed');
      await s.execute('window.__pickers.showAsrLanguagePicker("auto"); return true;');
      st = await waitFor('the recognition picker', () => pickerState(s, 'asr-picker'));
      assertEqual([st.title, st.subtitle, st.selected], ['选择语音识别语言', '支持 100 种语言及部分方言的自动检测', '已选择：自动检测'], 'recognition picker texts');
      assertEqual(st.headings, ['推荐 (10)', '亚洲 (39)', '欧洲 (41)', '美洲 (2)', '非洲 (8)', '大洋洲 (1)'], 'recognition groups');
      await settled(s);
      await saveScreenshot(s, 'picker-asr-zh');
      await clickXPath(s, '//*[@data-testid="asr-picker"]//*[@data-language="yue"]');
      await clickXPath(s, `//*[@data-testid="asr-picker"]//button[${text('确认选择')}]`);
      assertEqual(await waitFor('the picker closed', () => s.execute('return window.__pickerOutcome.closed && window.__pickerOutcome;')),
        { changed: 'yue', closed: true }, 'recognition picker outcome');

      // ---- English: the translation picker keeps its Chinese texts, the recognition picker follows
      await s.execute('localStorage.setItem("sorvanel_ui_locale", "en-US"); location.reload(); return true;');
      await waitFor('the English page', () => s.execute('return !!document.querySelector("aside") && document.querySelector("aside").textContent.includes("Settings");'));
      await openAiTab(s, pid, 'Settings', 'AI Service');
      await clickXPath(s, `//button[${text('Select Language')}]`);
      st = await waitFor('the picker', () => pickerState(s, 'translate-picker'));
      assertEqual([st.title, st.selected], ['选择翻译目标语言', '已选择：日语'], 'picker under English');
      await settled(s);
      await saveScreenshot(s, 'picker-translate-en');
      await clickXPath(s, `//*[@data-testid="translate-picker"]//button[${text('取消')}]`);
      await clickXPath(s, `//button[${text('Custom')}]`);
      await waitFor('the custom dialog', () => byXPath(s, byTestId('custom-language')));
      await settled(s);
      await saveScreenshot(s, 'picker-custom-en');
      await clickXPath(s, `//*[@data-testid="custom-language"]//button[${text('取消')}]`);

      assertEqual(await s.execute(probe), true, 'probe installed again');
      await s.execute('window.__pickers.showAsrLanguagePicker("yue"); return true;');
      st = await waitFor('the recognition picker', () => pickerState(s, 'asr-picker'));
      assertEqual([st.title, st.subtitle, st.selected],
        ['Select Recognition Language', 'Supports 100 languages and dialect auto-detection', 'Selected: Cantonese'], 'recognition picker in English');
      await settled(s);
      await saveScreenshot(s, 'picker-asr-en');
      await clickXPath(s, `//*[@data-testid="asr-picker"]//button[${text('Cancel')}]`);
      assertEqual(await s.execute('return window.__pickerOutcome;'), { changed: null, closed: true }, 'cancelled');
      await checkNoFlagFromNetwork(s, server);
    }, { env: { SORVANEL_CONTROL_PLANE_URL: server.url } });
  } finally {
    await server.stop();
  }
});

await runTests('pickers');

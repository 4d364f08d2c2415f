// Every page of the main window and every settings tab, reached by clicking the sidebar as a user
// would, in both interface languages, and the home page in each of the three skins, on one
// program start against the fake cloud server. For each view: no error in the page's console
// (under automation the shell writes the page's console to its output, which the driver hands
// on), no text key of the locale tables and no unfilled placeholder among the visible texts,
// nothing wider than the window, and a screenshot in build/e2e-artifacts/ named by page, tab,
// language and skin.
import fs from 'node:fs';
import path from 'node:path';
import {
  test, runTests, assert, assertEqual, waitFor, withApp, saveScreenshot, viewableWindow, clickXPath, xpathText, invoke,
  repoRoot,
} from './lib/harness.mjs';
import { settled } from './lib/page.mjs';
import { startCloudServer } from './fakes/cloudServer.mjs';

const MAIN_TITLE = '索瓦AI';

// ---- the locale tables, as plain objects (each file holds one object literal)
function loadTable(code) {
  const source = fs.readFileSync(path.join(repoRoot, 'frontend', 'shell', 'i18n', 'locales', `${code}.ts`), 'utf8');
  const literal = source.match(/^const \w+ = (\{[\s\S]*\});\s*export default/m);
  assert(literal, `${code}: no object literal`);
  return JSON.parse(literal[1]);
}
function flatten(table, prefix = '', into = new Map()) {
  for (const [k, v] of Object.entries(table)) {
    if (v && typeof v === 'object') flatten(v, `${prefix}${k}.`, into);
    else into.set(`${prefix}${k}`, v);
  }
  return into;
}
const TABLES = { 'zh-CN': flatten(loadTable('zh-CN')), 'en-US': flatten(loadTable('en-US')) };
const KEYS = new Set(TABLES['zh-CN'].keys());
const NAMESPACES = new Set([...KEYS].map((k) => k.split('.')[0]));
const LOCALE_NAMES = { 'zh-CN': '简体中文', 'en-US': 'English' };

/**
 * Text on screen that looks like a key left untranslated: a dotted word whose first part is one of
 * the tables' namespaces (or a whole key), or an interpolation placeholder left unfilled.
 */
function rawKeysIn(text) {
  const found = [];
  for (const m of text.matchAll(/[A-Za-z][\w-]*(?:\.[A-Za-z][\w-]*)+/g)) {
    if (KEYS.has(m[0]) || NAMESPACES.has(m[0].split('.')[0])) found.push(m[0]);
  }
  for (const m of text.matchAll(/\{\{[^}]*\}\}/g)) found.push(m[0]);
  return found;
}

const PAGES = [
  { id: 'home', nav: 'nav.home', testId: 'home-page' },
  { id: 'history', nav: 'nav.history', testId: 'history-page' },
  { id: 'file-transcribe', nav: 'nav.fileTranscribe', testId: 'file-transcribe-page' },
  { id: 'style', nav: 'nav.style', testId: 'style-page' },
  { id: 'industry', nav: 'nav.industry', testId: 'industry-page' },
  { id: 'help', nav: 'nav.help', testId: 'help-page' },
];
// What the user said earlier, for the history page.
const SAVED = ['Please call me back this afternoon about the report', '今天下午三点开会，讨论项目进度'];
const TABS = ['profile', 'llm', 'hotkey', 'data', 'prompt', 'theme', 'server'];
const SKINS = ['default', 'ink', 'azure'];

// What the user sees: the visible text, the hints in empty fields and the hovering titles; and
// whether something is wider than the window or the content area.
const VIEW_STATE = `
  const main = document.querySelector('[data-testid="content"]');
  const fields = [...document.querySelectorAll('input, textarea')].map((e) => e.placeholder || '');
  const titles = [...document.querySelectorAll('[title]')].map((e) => e.getAttribute('title'));
  return {
    text: [document.body.innerText, ...fields, ...titles].join('\\n'),
    pageWide: document.documentElement.scrollWidth - window.innerWidth,
    contentWide: main ? main.scrollWidth - main.clientWidth : 0,
    skin: document.documentElement.getAttribute('data-skin') || 'default',
  };`;

test('every page and settings tab in both languages, the home page in three skins: no console error, no raw key, a screenshot each', async () => {
  const server = await startCloudServer({});
  try {
    await withApp(async (s, { pid, driverLog }) => {
      await waitFor('main window shown', () => viewableWindow(MAIN_TITLE, pid), { timeout: 20_000 });
      // A few entries, so that the history page shows cards rather than its empty state.
      for (const text of SAVED) {
        const r = await invoke(s, 'save_transcription', { originalText: text, durationMs: 3200, sttLatencyMs: 420 });
        assert(r.ok, `save_transcription: ${JSON.stringify(r)}`);
      }

      let lang = 'zh-CN';
      const t = (key) => TABLES[lang].get(key);
      const sidebar = (key) => clickXPath(s, `//aside//button[${xpathText(t(key))}]`);
      const tabsOpen = () => s.execute('return !!document.querySelector(\'[data-testid="settings-tabs"]\')');
      async function openTab(tab) {
        if (!(await tabsOpen())) await sidebar('nav.settings');
        await clickXPath(s, `//*[@data-testid="settings-tabs"]//button[${xpathText(t(`settingsTabs.${tab}`))}]`);
        await waitFor(`the ${tab} tab`, () => s.execute('const p = document.querySelector(\'[data-testid="settings-page"]\'); return !!p && p.getAttribute("data-tab") === arguments[0];', [tab]));
      }

      const faults = [];
      let logAt = driverLog.join('').length;
      /** Checks the view on screen and saves its screenshot; `name` says page, tab, language and skin. */
      async function look(name) {
        await settled(s);
        const v = await s.execute(VIEW_STATE);
        const log = driverLog.join('');
        const errors = log.slice(logAt).split('\n').filter((l) => /CONSOLE (?:[A-Z]+ )?ERROR /.test(l));
        logAt = log.length;
        const keys = rawKeysIn(v.text);
        if (errors.length) faults.push(`${name}: console errors ${JSON.stringify(errors)}`);
        if (keys.length) faults.push(`${name}: raw keys ${JSON.stringify(keys)}`);
        if (v.pageWide > 0 || v.contentWide > 0) faults.push(`${name}: wider than the window by ${v.pageWide} px, than the content area by ${v.contentWide} px`);
        await saveScreenshot(s, `pages-${name}`);
        return v;
      }

      for (const code of ['zh-CN', 'en-US']) {
        if (code !== lang) {
          await openTab('theme');
          await clickXPath(s, `//main//button[${xpathText(LOCALE_NAMES[code])}]`);
          lang = code;
          await waitFor(`the sidebar in ${code}`, () => s.execute(
            'return [...document.querySelectorAll("aside button")].some((b) => b.textContent.trim() === arguments[0]);', [t('nav.home')]));
        }
        for (const page of PAGES) {
          await sidebar(page.nav);
          await waitFor(`the ${page.id} page`, () => s.execute('return !!document.querySelector(`[data-testid="${arguments[0]}"]`);', [page.testId]));
          await look(`${page.id}-${code}-default`);
        }
        for (const tab of TABS) {
          await openTab(tab);
          await look(`settings-${tab}-${code}-default`);
        }
        // The skins, last one back to the default; the home page shown in each.
        for (const skin of [...SKINS.slice(1), SKINS[0]]) {
          await openTab('theme');
          await clickXPath(s, `//*[@data-skin-choice=${JSON.stringify(skin)}]`);
          await sidebar('nav.home');
          await waitFor('the home page', () => s.execute('return !!document.querySelector(\'[data-testid="home-page"]\');'));
          const v = await look(`home-${code}-${skin}`);
          assertEqual(v.skin, skin, 'the skin on the page');
        }
      }
      assertEqual(faults, [], 'faults in the views');
    }, { env: { SORVANEL_CONTROL_PLANE_URL: server.url } });
  } finally {
    await server.stop().catch(() => {});
  }
});

await runTests('pages');

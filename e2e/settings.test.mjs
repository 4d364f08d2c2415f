// The settings page and the help page in the real program, in both interface languages: every
// settings tab opens from the sidebar and shows its content; the data tab counts a history of
// 12,000 rows (some saved through the core's command, the bulk written into its database), hands
// folders to the desktop's handler, asks before a reset and before clearing the recordings, and a
// confirmed clear empties the recordings folder and takes the play buttons off the history rows; the help page shows the running
// version, opens its links in the desktop's browser and keeps its QR dialog open on Escape; a
// confirmed reset leaves an empty history and the default settings. One program start serves
// every check; screenshots go to build/e2e-artifacts/.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import {
  test, runTests, assert, assertEqual, waitFor, withApp, newDataHome, saveScreenshot, viewableWindow, identifier,
  byXPath, clickXPath, xpathText,
} from './lib/harness.mjs';
import { call, settled, tonePcmBase64 } from './lib/page.mjs';
import { startCloudServer } from './fakes/cloudServer.mjs';

const MAIN_TITLE = '索瓦AI';
const text = xpathText;
const ROWS = 12_000;
const ROW_MS = 1500;
const BY_COMMAND = 50;

// What a user reads on each tab (its first card's title), by tab id, in the sidebar's order.
const TABS = {
  'zh-CN': [
    ['profile', '个人设置', '🌐 识别语言'],
    ['llm', 'AI 服务', '选择地区'],
    ['hotkey', '热键设置', '全局快捷键'],
    ['data', '数据管理', '存储统计'],
    ['prompt', '提示增强', '补充说明'],
    ['theme', '主题管理', '界面主题'],
    ['server', '服务节点', '🖥️ 服务节点'],
  ],
  'en-US': [
    ['profile', 'Profile', '🌐 Recognition Language'],
    ['llm', 'AI Service', 'Select Region'],
    ['hotkey', 'Hotkeys', 'Global Hotkeys'],
    ['data', 'Data', 'Storage Stats'],
    ['prompt', 'Prompts', 'Supplementary Notes'],
    ['theme', 'Theme', 'Interface Theme'],
    ['server', 'Server', '🖥️ Server Nodes'],
  ],
};

const WORDS = {
  'zh-CN': {
    settings: '设置', history: '转录历史', help: '使用帮助', openFolder: '打开文件夹', clear: '清除', reset: '重置',
    cancel: '取消', confirm: '确认删除', play: '▶ 播放', hours: '小时', items: '条',
    resetTitle: '重置数据库', clearAudioTitle: '清除录音文件', helpTitle: '使用帮助',
  },
  'en-US': {
    settings: 'Settings', history: 'History', help: 'Help', openFolder: 'Open Folder', clear: 'Clear', reset: 'Reset',
    cancel: 'Cancel', confirm: 'Confirm Delete', play: '▶ Play', hours: 'hours', items: 'items',
    resetTitle: 'Reset Database', clearAudioTitle: 'Clear Audio Files', helpTitle: 'Help',
  },
};

/** A desktop whose default handlers for folders and for https links write what they get to a file. */
function fakeDesktop(home) {
  const record = path.join(home, 'opened.txt');
  const apps = path.join(home, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  const script = path.join(home, 'fake-open.sh');
  fs.writeFileSync(script, `#!/bin/sh\necho "$1" >> "${record}"\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(apps, 'fake-files.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake Files\nExec=${script} %f\nMimeType=inode/directory;\n`);
  fs.writeFileSync(path.join(apps, 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${script} %u\nMimeType=x-scheme-handler/https;\n`);
  fs.writeFileSync(path.join(apps, 'mimeapps.list'),
    '[Default Applications]\ninode/directory=fake-files.desktop\nx-scheme-handler/https=fake-browser.desktop\n');
  const opened = () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8').trim().split('\n') : []);
  return { opened, env: { XDG_CONFIG_HOME: path.join(home, 'config') } };
}

const pageState = (s) => s.execute(`
  const page = document.querySelector('[data-testid="settings-page"]');
  const dialog = document.querySelector('[role="dialog"]');
  const q = (id) => { const e = document.querySelector('[data-testid="' + id + '"]'); return e ? e.textContent : null; };
  return {
    tab: page ? page.getAttribute('data-tab') : null,
    text: page ? page.innerText : null,
    stats: q('storage-stats'),
    count: q('stat-count'),
    duration: q('stat-duration'),
    size: q('stat-size'),
    dialog: dialog ? dialog.innerText : null,
    content: document.querySelector('[data-testid="content"]').innerText,
  };`);

async function openSettings(s, words) {
  if (!(await s.execute('return !!document.querySelector(\'[data-testid="settings-tabs"]\')'))) {
    await clickXPath(s, `//aside//button[${text(words.settings)}]`);
  }
}

/** Opens every tab from the sidebar and checks it shows its own content; one screenshot each. */
async function visitEveryTab(s, locale) {
  await openSettings(s, WORDS[locale]);
  for (const [id, label, title] of TABS[locale]) {
    await clickXPath(s, `//*[@data-testid="settings-tabs"]//button[${text(label)}]`);
    await waitFor(`the ${id} tab in ${locale}`, async () => {
      const st = await pageState(s);
      return st.tab === id && st.text.includes(title);
    });
    if (id === 'data') await waitFor('the data figures', async () => (await pageState(s)).count !== null);
    if (id === 'server') await waitFor('the node list', () => s.execute('return document.querySelectorAll("[data-node]").length > 0'));
    await settled(s);
    await saveScreenshot(s, `settings-${id}-${locale}`);
  }
}

/** The figures the data tab must show for what the store holds. */
async function expectedFigures(s) {
  const [count, ms] = await call(s, 'count_transcriptions', { sinceTimestamp: 0 });
  const bytes = await call(s, 'get_db_size');
  const seconds = ms / 1000;
  const duration = seconds >= 3600 ? (seconds / 3600).toFixed(1) : String(Math.round(seconds / 60));
  const size = bytes >= 1048576 ? `${(bytes / 1048576).toFixed(1)} MB` : `${Math.round(bytes / 1024)} KB`;
  return { count, duration, size };
}

async function checkDataFigures(s, locale) {
  const words = WORDS[locale];
  await clickXPath(s, `//*[@data-testid="settings-tabs"]//button[${text(TABS[locale][3][1])}]`);
  const st = await waitFor('the data figures', async () => {
    const v = await pageState(s);
    return v.tab === 'data' && v.count ? v : false;
  });
  const want = await expectedFigures(s);
  assertEqual(want.count, ROWS, 'rows in the store');
  // 12,000 rows of 1.5 s: 5.0 hours from the summed milliseconds (per-row rounding would give 6.7).
  assertEqual(want.duration, '5.0', 'summed duration');
  assert(st.count.includes(`: ${ROWS} ${words.items}`), `count figure: ${st.count}`);
  assert(st.duration.includes(`: ${want.duration} ${words.hours}`), `duration figure: ${st.duration}`);
  assert(st.size.endsWith(`: ${want.size}`), `size figure: ${st.size} (want ${want.size})`);
}

const rowPath = (s, testId) => s.execute(`return document.querySelector('[data-testid="${testId}"] [data-path]').textContent`);

const dialogGone = (s) => waitFor('the dialog closed', async () => (await pageState(s)).dialog === null);

test('settings tabs, data figures, folders, clearing, reset and the help page in both languages', async () => {
  const home = newDataHome();
  const desktop = fakeDesktop(home);
  const server = await startCloudServer();
  const storeFile = path.join(home, identifier, 'secure.dat');
  try {
    await withApp(async (s, { pid }) => {
      await waitFor('main window shown', () => viewableWindow(MAIN_TITLE, pid), { timeout: 60_000 });

      // ---- the history: rows saved through the core's command (one with a recording), and the
      // bulk of the 12,000 written into the same database in one transaction (a command per row
      // would take minutes)
      const wav = await call(s, 'save_audio_file', { pcmBase64: tonePcmBase64(), sessionId: 'e2e-settings' });
      const seeded = await s.run(`
        const [n, ms, wav] = args;
        for (let i = 1; i < n; i++) await window.__SORVANEL__.invoke('save_transcription', { originalText: '第' + i + '条记录', durationMs: ms });
        return await window.__SORVANEL__.invoke('save_transcription', { originalText: '带录音的记录', audioPath: wav, durationMs: ms });`,
      BY_COMMAND, ROW_MS, wav);
      assert(seeded.ok, `seeding: ${JSON.stringify(seeded)}`);
      const dbPath = await call(s, 'get_db_path');
      execFileSync('sqlite3', [dbPath, `BEGIN;
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${ROWS - BY_COMMAND})
        INSERT INTO transcriptions (original_text, duration_ms, created_at)
          SELECT '早先的记录 ' || i, ${ROW_MS}, datetime('now', '-1 day') FROM n;
        COMMIT;`]);
      const audioDir = await call(s, 'get_audio_dir');
      assert(fs.readdirSync(audioDir).includes(path.basename(wav)), `the recordings folder: ${fs.readdirSync(audioDir)}`);

      // The history page shows the recorded row with its play button (and stays mounted from now on).
      await clickXPath(s, `//aside//button[${text(WORDS['zh-CN'].history)}]`);
      const recordedCard = `//*[@data-testid="transcript-card"][.//*[${text('带录音的记录点击复制')}]]`;
      await waitFor('the recorded row\'s play button', () => byXPath(s, `${recordedCard}//button[${text(WORDS['zh-CN'].play)}]`));

      // ---- zh-CN: every tab, the figures, the folders, the two confirmations
      await visitEveryTab(s, 'zh-CN');
      await checkDataFigures(s, 'zh-CN');
      const zh = WORDS['zh-CN'];
      assertEqual(await rowPath(s, 'path-db'), dbPath, 'database row');
      assertEqual(await rowPath(s, 'path-audio'), audioDir, 'recordings row');
      await clickXPath(s, `//*[@data-testid="path-db"]//button[${text(zh.openFolder)}]`);
      await clickXPath(s, `//*[@data-testid="path-audio"]//button[${text(zh.openFolder)}]`);
      const folders = await waitFor('both folders handed to the desktop', () => {
        const lines = desktop.opened();
        return lines.length >= 2 ? lines : false;
      });
      assertEqual(folders.sort(), [path.dirname(dbPath), audioDir].sort(), 'the folders opened');

      // Reset asks first; cancelling it keeps everything.
      await clickXPath(s, `//*[@data-testid="path-db"]//button[${text(zh.reset)}]`);
      let st = await waitFor('the reset confirmation', async () => {
        const v = await pageState(s);
        return v.dialog ? v : false;
      });
      assert(st.dialog.includes(zh.resetTitle) && st.dialog.includes('此操作将删除全部历史记录和录音文件'), `reset dialog: ${st.dialog}`);
      await settled(s);
      await saveScreenshot(s, 'settings-data-reset-confirm-zh-CN');
      await clickXPath(s, `//*[@role="dialog"]//button[${text(zh.cancel)}]`);
      await dialogGone(s);
      assertEqual((await call(s, 'count_transcriptions', { sinceTimestamp: 0 }))[0], ROWS, 'rows after a cancelled reset');

      // Clearing the recordings says what goes, then empties the folder and the rows' recordings.
      await clickXPath(s, `//*[@data-testid="path-audio"]//button[${text(zh.clear)}]`);
      st = await waitFor('the clear confirmation', async () => {
        const v = await pageState(s);
        return v.dialog ? v : false;
      });
      assert(st.dialog.includes(zh.clearAudioTitle) && st.dialog.includes('录音文件夹中的全部文件'), `clear dialog: ${st.dialog}`);
      await settled(s);
      await saveScreenshot(s, 'settings-data-clear-audio-zh-CN');
      await clickXPath(s, `//*[@role="dialog"]//button[${text(zh.confirm)}]`);
      await dialogGone(s);
      await waitFor('the recordings folder emptied', () => fs.readdirSync(audioDir).length === 0);
      await waitFor('the figures reloaded', async () => (await pageState(s)).count !== null);
      await clickXPath(s, `//aside//button[${text(zh.history)}]`);
      await waitFor('the play button gone', async () => {
        const card = await byXPath(s, recordedCard).catch(() => null);
        return card && !(await byXPath(s, `${recordedCard}//button[${text(zh.play)}]`).catch(() => null));
      });

      // ---- the help page
      const version = await call(s, 'plugin:app|version');
      const checkHelp = async (locale) => {
        const words = WORDS[locale];
        await clickXPath(s, `//aside//button[${text(words.help)}]`);
        await waitFor('the help page', () => s.execute(`const v = document.querySelector('[data-testid="help-version"]');
          return !!v && v.textContent === ${JSON.stringify(`v${version}`)} && !!document.querySelector('h1')
            && document.querySelector('h1').textContent === ${JSON.stringify(words.helpTitle)};`));
        assert(!(await pageState(s)).tab, 'the settings page is gone');
        await settled(s);
        await saveScreenshot(s, `help-${locale}`);
      };
      await checkHelp('zh-CN');
      await clickXPath(s, '//*[@data-link="docs"]');
      await clickXPath(s, '//*[@data-link="qq"]');
      const links = await waitFor('both links handed to the browser', () => {
        const lines = desktop.opened().filter((l) => l.startsWith('https:'));
        return lines.length >= 2 ? lines : false;
      });
      assertEqual(links.length, 2, 'one browser page per click');
      assert(links.some((l) => l.endsWith('/docs')), `links: ${links}`);
      await clickXPath(s, '//*[@data-link="wechat"]');
      await waitFor('the QR dialog', () => byXPath(s, '//*[@data-testid="qr-dialog"]'));
      await s.sendKeys(await byXPath(s, '//body'), '\uE00C');
      await settled(s);
      assert(await byXPath(s, '//*[@data-testid="qr-dialog"]'), 'Escape must not close the QR dialog');
      assertEqual(await s.execute('const i = document.querySelector(\'[data-testid="qr-dialog"] img\'); return i.complete && i.naturalWidth > 0;'),
        true, 'the QR picture loads');
      await saveScreenshot(s, 'help-qr-zh-CN');
      await clickXPath(s, '//*[@role="dialog"]//button[@aria-label="close"]');
      await dialogGone(s);

      // ---- en-US: the same pages in the other interface language
      await openSettings(s, zh);
      await clickXPath(s, `//*[@data-testid="settings-tabs"]//button[${text('主题管理')}]`);
      await clickXPath(s, `//button[@aria-pressed][${text('English')}]`);
      await visitEveryTab(s, 'en-US');
      await checkDataFigures(s, 'en-US');
      await checkHelp('en-US');

      // ---- a confirmed reset: empty history, default settings, the page loaded afresh
      await s.run(`const b = window.__SORVANEL__;
        await b.invoke('plugin:store|load', { path: 'secure.dat' });
        await b.invoke('plugin:store|set', { path: 'secure.dat', key: 'server_config', value: { regionId: 'cn-beijing' } });
        await b.invoke('plugin:store|save', { path: 'secure.dat' });
        return true;`);
      const en = WORDS['en-US'];
      await openSettings(s, en);
      await clickXPath(s, `//*[@data-testid="settings-tabs"]//button[${text('Data')}]`);
      await clickXPath(s, `//*[@data-testid="path-db"]//button[${text(en.reset)}]`);
      await waitFor('the reset confirmation', async () => (await pageState(s)).dialog?.includes(en.resetTitle));
      await s.execute('window.__beforeReset = true; return true;');
      await clickXPath(s, `//*[@role="dialog"]//button[${text(en.confirm)}]`);
      await waitFor('the page loaded afresh', () => s.execute(`return !window.__beforeReset && document.readyState === 'complete'
        && !!document.querySelector('[data-testid="sidebar"]');`), { timeout: 20000 });
      assertEqual(await call(s, 'count_transcriptions', { sinceTimestamp: 0 }), [0, 0], 'history after the reset');
      // The interface language was a stored setting: it is back to its default.
      await openSettings(s, zh);
      await clickXPath(s, `//*[@data-testid="settings-tabs"]//button[${text('数据管理')}]`);
      st = await waitFor('the empty figures', async () => {
        const v = await pageState(s);
        return v.count ? v : false;
      });
      assert(st.count.includes(': 0 条') && st.duration.includes(': 0 分钟'), `figures after the reset: ${st.stats}`);
      const stored = JSON.parse(fs.readFileSync(storeFile, 'utf8'));
      assert(!('server_config' in stored) && !('llm_configs' in stored), `store after the reset: ${JSON.stringify(stored)}`);
      await settled(s);
      await saveScreenshot(s, 'settings-data-after-reset-zh-CN');
    }, { dataHome: home, env: { ...desktop.env, SORVANEL_CONTROL_PLANE_URL: server.url } });
  } finally {
    await server.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
});

await runTests('settings');

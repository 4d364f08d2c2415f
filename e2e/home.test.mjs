// The home page in the real program, with the fake cloud server and the private PulseAudio: one
// program start serves every check.
//   - idle: the connection status and the hotkey hint; the sound switch turned off from the page
//   - a dictation started and stopped with the record orb: listening, transcribing, then the
//     result card with the server's text (the one history row) and the timings line; the wave's
//     bars inside the orb; the main box copies its text to the system clipboard
//   - Escape cancels a running recording and the earlier result shows again
//   - screenshots idle and with a result in zh-CN and en-US and the three skins, with no raw
//     text key anywhere on the page
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  test, runTests, assert, assertEqual, waitFor, withApp, saveScreenshot, viewableWindow, clickXPath, xpathText, invoke,
} from './lib/harness.mjs';
import { speak } from './lib/pulseAudio.mjs';
import { startCloudServer } from './fakes/cloudServer.mjs';

const MAIN_TITLE = '索瓦AI';
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanel-home-'));
const speech = speak(tmp, 'speech', 'Please send the weekly report before Friday afternoon');

// What the frame's buttons read in each interface language.
const UI = {
  'zh-CN': { home: '主界面', settings: '设置', theme: '主题管理', language: '简体中文' },
  'en-US': { home: 'Home', settings: 'Settings', theme: 'Theme', language: 'English' },
};
// A text key shown raw ("home.xyz", "keywords.title") instead of its text.
const RAW_KEY = /\b[a-z][a-zA-Z]+\.[a-z][a-zA-Z.]*[a-zA-Z]\b/;

const home = (s) =>
  s.execute(`
    const q = (sel) => document.querySelector(sel);
    const page = q('[data-testid="home-page"]');
    if (!page) return null;
    const orb = q('[data-testid="voice-orb"]').closest('[role="button"]');
    return {
      status: q('[data-testid="home-status"]').innerText.trim(),
      hint: q('[data-testid="hint-line"]').innerText.trim(),
      orbLabel: orb.getAttribute('aria-label'),
      transcript: q('[data-testid="transcript-box"]').innerText.trim(),
      content: q('[data-box="content"] .content-text') ? q('[data-box="content"] .content-text').innerText : null,
      resultLine: q('[data-testid="result-line"]') ? q('[data-testid="result-line"]').innerText.trim() : null,
      cancel: !!document.querySelector('.cancel-btn'),
      soundOn: [...document.querySelectorAll('.toggle-btn')].find((b) => b.innerText.startsWith('🔊')).getAttribute('aria-pressed') === 'true',
    };`);

/** Every text the user can read on the page, tooltips and placeholders included. */
const pageTexts = (s) =>
  s.execute(`
    const attrs = [...document.querySelectorAll('[title],[aria-label],[placeholder]')]
      .map((e) => [e.getAttribute('title'), e.getAttribute('aria-label'), e.getAttribute('placeholder')].filter(Boolean).join(' '));
    return document.body.innerText + '\\n' + attrs.join('\\n');`);

// Lets transitions end and the page repaint, so that a screenshot shows what the user sees.
const settled = (s) =>
  s.run('await Promise.all(document.getAnimations().filter((a) => isFinite(a.effect?.getTiming().iterations ?? 1)).map((a) => a.finished)); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');

async function shoot(s, name) {
  const texts = await pageTexts(s);
  const raw = texts.match(RAW_KEY);
  assert(!raw, `a raw text key on the page in ${name}: ${raw && raw[0]}`);
  await settled(s);
  await saveScreenshot(s, name);
}

async function openHome(s, locale) {
  await clickXPath(s, `//aside//button[${xpathText(UI[locale].home)}]`);
  await waitFor('the home page', async () => (await home(s)) !== null);
  // The hotkey is read on every visit; let the answer arrive before anything is judged.
  await waitFor('the hotkey hint', async () => /F11/.test((await home(s)).hint));
}

/** Chooses a skin and an interface language on the theme tab, then goes back to the home page. */
async function chooseTheme(s, { skin, from, to }) {
  if (!(await s.execute('return !!document.querySelector(\'[data-testid="settings-tabs"]\')'))) {
    await clickXPath(s, `//aside//button[${xpathText(UI[from].settings)}]`);
  }
  await clickXPath(s, `//*[@data-testid="settings-tabs"]//button[${xpathText(UI[from].theme)}]`);
  await clickXPath(s, `//*[@data-skin-choice="${skin}"]`);
  await clickXPath(s, `//button[.//span[${xpathText(UI[to].language)}]]`);
  await openHome(s, to);
  assertEqual(await s.execute('return document.documentElement.getAttribute("data-skin") || "default"'), skin, 'skin on the root');
}

/**
 * Screenshots of the home page in zh-CN with the default, ink and azure skins, then in en-US with
 * azure, ink and default (one theme change between shots); `onEnglish` checks the page once it
 * has turned English. Starts in zh-CN with the default
 * skin and ends in en-US with it.
 */
async function shootEveryLook(s, phase, onEnglish) {
  const looks = [['zh-CN', 'default'], ['zh-CN', 'ink'], ['zh-CN', 'azure'], ['en-US', 'azure'], ['en-US', 'ink'], ['en-US', 'default']];
  for (const [i, [locale, skin]] of looks.entries()) {
    if (i > 0) await chooseTheme(s, { skin, from: looks[i - 1][0], to: locale });
    if (i > 0 && locale !== looks[i - 1][0]) await onEnglish();
    await shoot(s, `home-${phase}-${locale}-${skin}`);
  }
}

/** Records each different text of the transcript card as it changes. */
const watchTranscript = (s) =>
  s.execute(`
    const box = document.querySelector('[data-testid="transcript-box"]');
    window.__seen = [];
    const note = () => {
      const t = box.innerText.trim();
      if (window.__seen[window.__seen.length - 1] !== t) window.__seen.push(t);
    };
    new MutationObserver(note).observe(box, { subtree: true, childList: true, characterData: true });
    note();
    return true;`);

const clickOrb = (s, label) => clickXPath(s, `//*[@role="button" and @aria-label=${JSON.stringify(label)}]`);

async function pressEscape(s) {
  const key = '\uE00C';
  await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }] });
  await s.cmd('DELETE', '/actions');
}

async function movePointerAway(s) {
  await s.cmd('POST', '/actions', {
    actions: [{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', duration: 0, origin: 'viewport', x: 600, y: 700 }],
    }],
  });
  await s.cmd('DELETE', '/actions');
}

const durationText = (ms) => (ms < 1000 ? `${Math.round(ms)}ms` : `${(ms / 1000).toFixed(1)}s`);

function clipboardText() {
  return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 3000 });
}

test('the home page: status, a dictation with the orb, Escape, copies, skins and languages', async () => {
  const server = await startCloudServer();
  try {
    await withApp(
      async (s, { pid }) => {
        await waitFor('main window shown', () => viewableWindow(MAIN_TITLE, pid), { timeout: 15_000 });
        await waitFor('the home page', async () => (await home(s)) !== null);
        let st = await waitFor('connected', async () => {
          const v = await home(s);
          return v.status === '状态：已连接(索瓦云端)' ? v : false;
        }, { timeout: 20_000 });
        assertEqual(st.hint, '双击 F11 开始录音', 'hotkey hint');
        assertEqual(st.orbLabel, '开始录音', 'orb label');
        assertEqual(st.transcript, '点击上方开始说话...', 'placeholder');

        // The start and stop tones would reach the microphone: the page's own switch turns them off.
        assert(st.soundOn, 'sound feedback starts on');
        await clickXPath(s, '//button[contains(@class, "toggle-btn") and starts-with(normalize-space(.), "🔊")]');
        await waitFor('sound feedback off', async () => !(await home(s)).soundOn);
        // The pointer still rests on the switch, whose menu is open: moving it away closes the menu.
        await movePointerAway(s);
        await waitFor('the sound menu closed', () => s.execute('return !document.querySelector(\'[data-testid="home-page"] [role="menu"]\')'));
        const stored = await s.execute('return JSON.parse(localStorage.getItem("sorvanel_app_settings"))');
        assertEqual(stored.enableSoundFeedback, false, 'stored sound switch');

        // ---- idle, in both languages and the three skins
        await shootEveryLook(s, 'idle', async () => {
          const v = await home(s);
          assertEqual([v.status, v.hint], ['Status：Connected (Sorvanel Cloud)', 'Double-press F11 to record'], 'English texts');
        });
        await chooseTheme(s, { skin: 'default', from: 'en-US', to: 'zh-CN' });

        // ---- a dictation started and stopped with the orb
        await watchTranscript(s);
        server.clearRequests();
        await clickOrb(s, '开始录音');
        st = await waitFor('listening', async () => {
          const v = await home(s);
          return v.transcript === '正在聆听…' && v.orbLabel === '停止录音' ? v : false;
        }, { timeout: 10_000 });
        assertEqual(st.hint, '点击停止 · ESC 取消', 'hint while recording');
        assert(st.cancel, 'the cancel button shows while recording');
        const bars = await s.execute(`
          const orb = document.querySelector('[data-testid="voice-orb"]').getBoundingClientRect();
          return [...document.querySelectorAll('.wave')].map((b) => {
            const r = b.getBoundingClientRect();
            return { left: r.left - orb.left, right: orb.right - r.right, width: b.offsetWidth };
          });`);
        assertEqual(bars.length, 10, 'ten bars');
        assert(bars.every((b) => b.left >= -0.01 && b.right >= -0.01), `every bar inside the orb: ${JSON.stringify(bars)}`);

        const play = spawn('paplay', ['-d', 'ci_sink', speech]);
        await new Promise((resolve) => play.on('exit', resolve));
        await sleep(1000);
        await clickOrb(s, '停止录音');
        st = await waitFor('the result', async () => {
          const v = await home(s);
          return v.content !== null ? v : false;
        }, { timeout: 30_000, interval: 100 });
        const seen = await s.execute('return window.__seen');
        const at = (text) => seen.indexOf(text);
        assert(at('正在聆听…') >= 0 && at('正在转写…') > at('正在聆听…'), `listening, then transcribing: ${JSON.stringify(seen)}`);
        assert(seen[seen.length - 1].startsWith(st.content.trim()) || seen[seen.length - 1].includes(st.content.trim()), `the result last: ${JSON.stringify(seen)}`);

        const rows = await invoke(s, 'list_transcriptions', { limit: 5 });
        assert(rows.ok, `list_transcriptions: ${rows.error}`);
        assertEqual(rows.value.length, 1, 'one history row');
        assert(/^1:\d+ms( \d+:\d+ms)*$/.test(rows.value[0].original_text), `the server's text: ${rows.value[0].original_text}`);
        assertEqual(st.content, rows.value[0].original_text, 'the card shows the server text');
        assertEqual(server.requestsTo('/api/v1/transcribe_stream/finalize').length, 1, 'one finalize');
        // The line as the page writes it from the saved record: a zero time is left out.
        const row = rows.value[0];
        const clock = st.resultLine.slice(0, 5);
        const expectedLine = [clock, `语音 ${Math.round(row.duration_ms / 1000)}秒`];
        if (row.stt_latency_ms) expectedLine.push(`转录 ${durationText(row.stt_latency_ms)}`);
        assertEqual(st.resultLine, expectedLine.join(' · '), 'result line');
        const now = new Date();
        const [hh, mm] = clock.split(':').map(Number);
        assert(Math.abs(hh * 60 + mm - (now.getHours() * 60 + now.getMinutes())) <= 1, `time of day ${clock}`);
        assertEqual(st.hint, '双击 F11 开始录音', 'hint after the stop');

        // The main box copies its text to the system clipboard and says so.
        await clickXPath(s, '//*[@data-box="content"]');
        await waitFor('the copied mark', () => s.execute('return document.querySelector(\'[data-box="content"] .copy-hint\').innerText === "✓ 已复制"'));
        assertEqual(clipboardText(), st.content, 'clipboard');

        // ---- Escape cancels a running recording; the earlier result shows again
        await clickOrb(s, '开始录音');
        // Escape applies once the recording has started (the orb offers to stop it); the page
        // shows that it listens a moment before.
        await waitFor('listening again', async () => {
          const v = await home(s);
          return v.transcript === '正在聆听…' && v.orbLabel === '停止录音';
        }, { timeout: 10_000 });
        await pressEscape(s);
        st = await waitFor('cancelled', async () => {
          const v = await home(s);
          return v.orbLabel === '开始录音' ? v : false;
        }, { timeout: 10_000 });
        assertEqual(st.content, rows.value[0].original_text, 'the earlier result again');
        await waitFor('the cancel notice', () => s.execute('return document.body.innerText.includes("已取消录音")'));
        assertEqual(server.requestsTo('/api/v1/transcribe_stream/finalize').length, 1, 'nothing transcribed');
        const after = await invoke(s, 'list_transcriptions', { limit: 5 });
        assertEqual(after.value.length, 1, 'still one history row');
        await waitFor('the notice gone', () => s.execute('return !document.body.innerText.includes("已取消录音")'), { timeout: 10_000 });

        // ---- with a result, in both languages and the three skins
        await shootEveryLook(s, 'result', async () => {
          const { resultLine } = await home(s);
          assert(/^\d\d:\d\d · Voice \d+s( · Transcribe (\d+ms|\d+\.\ds))?$/.test(resultLine), `English result line: ${resultLine}`);
        });
      },
      { env: { SORVANEL_CONTROL_PLANE_URL: server.url } },
    );
  } finally {
    await server.stop();
  }
});

await runTests('home');

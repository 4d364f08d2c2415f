// The history page in the real program: rows saved through the core's own commands (one with a
// recording saved as a WAV) show in their day groups, the recording plays in the page and its
// sound reaches the test sink, a search narrows the list, and an export writes the file chosen in
// the GTK save dialog. One program start serves every check; screenshots in both interface
// languages go to build/e2e-artifacts/.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, spawnSync } from 'node:child_process';
import {
  test, runTests, assert, assertEqual, waitFor, withApp, viewableWindow, saveScreenshot, byXPath, clickXPath, xpathText,
} from './lib/harness.mjs';
import { call, settled, tonePcmBase64 } from './lib/page.mjs';
import { loudestOnSink } from './lib/sink.mjs';

const MAIN_TITLE = '索瓦AI';
const text = xpathText;

const listState = (s) => s.execute(`
  const q = (sel) => [...document.querySelectorAll(sel)];
  return {
    title: (document.querySelector('[data-testid="history-title"]') || {}).textContent || null,
    headings: q('.history-group__heading').map((h) => h.textContent),
    cards: q('[data-testid="transcript-card"]').map((c) => c.querySelector('[data-copy="content"]').firstChild.textContent),
    player: !!document.querySelector('[data-testid="audio-player"]'),
  };`);

// Points at the day-range button, which opens its menu, and clicks the range.
async function chooseFilter(s, label) {
  const button = await waitFor('the day-range button', () => byXPath(s, '//*[@data-testid="day-filter"]/ancestor::button'));
  await s.cmd('POST', '/actions', {
    actions: [{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', duration: 0, origin: { 'element-6066-11e4-a52e-4f735466cecf': button }, x: 0, y: 0 }],
    }],
  });
  await clickXPath(s, `//*[@role="menu"]//button[${text(label)}]`);
}

/** Answers the GTK save dialog titled `title` with `file`, typed as a user would. */
async function answerSaveDialog(pid, title, file) {
  const w = await waitFor('the save dialog', () => viewableWindow(title, pid), { timeout: 10000 });
  spawnSync('xdotool', ['windowfocus', '--sync', w.id]);
  spawnSync('xdotool', ['key', '--clearmodifiers', 'ctrl+a']);
  spawnSync('xdotool', ['type', '--delay', '5', file]);
  spawnSync('xdotool', ['key', 'Return']);
}

test('history: groups, playback to the sink, search, export, both languages', async () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanel-history-'));
  await withApp(async (s, { pid }) => {
    await waitFor('main window shown', () => viewableWindow(MAIN_TITLE, pid));

    // ---- the rows, made through the core's commands; two are moved back in time afterwards
    const wav = await call(s, 'save_audio_file', { pcmBase64: tonePcmBase64(), sessionId: 'e2e-history' });
    assert(wav.endsWith('.wav') && fs.statSync(wav).size === 44 + 32000, `recording ${wav}`);
    const ids = {
      meeting: await call(s, 'save_transcription', {
        originalText: '明天上午十点开会', optimizedText: '明天上午十点开会。', audioPath: wav, durationMs: 1000, sttLatencyMs: 420,
      }),
      fruit: await call(s, 'save_transcription', {
        originalText: '买苹果和梨', optimizedText: '买苹果和梨。', translatedText: 'Buy apples, "pears"', durationMs: 2300, sttLatencyMs: 1234,
        aiLatencyMs: 860,
      }),
      yesterday: await call(s, 'save_transcription', { originalText: '昨天记下的苹果价格', durationMs: 3000 }),
      lastYear: await call(s, 'save_transcription', { originalText: '去年今天的笔记', durationMs: 61000 }),
    };
    const db = await call(s, 'get_db_path');
    execFileSync('sqlite3', [db,
      `UPDATE transcriptions SET created_at = datetime('now', '-1 day') WHERE id = ${ids.yesterday};
       UPDATE transcriptions SET created_at = datetime('now', '-1 year') WHERE id = ${ids.lastYear};`]);

    // ---- the page: today's rows first, then every day in its group
    await clickXPath(s, `//aside//button[${text('转录历史')}]`);
    await waitFor('today\'s rows', async () => (await listState(s)).cards.length === 2);
    let state = await listState(s);
    assertEqual(state.headings, ['📅今天(2条)'], 'today\'s group');
    assertEqual(state.title, '记录列表 (2 条，共 3秒)', 'list title');
    await chooseFilter(s, '全部');
    state = await waitFor('all rows', async () => {
      const st = await listState(s);
      return st.cards.length === 4 && st.title.includes('4 条') ? st : false;
    });
    assertEqual(state.cards, ['明天上午十点开会。', 'Buy apples, "pears"', '昨天记下的苹果价格', '去年今天的笔记'], 'cards');
    assertEqual(state.headings.slice(0, 2), ['📅今天(2条)', '📅昨天(1条)'], 'recent groups');
    const lastYear = String(new Date().getFullYear() - 1);
    assert(state.headings.length === 3 && state.headings[2].includes(lastYear) && state.headings[2].endsWith('(1条)'),
      `last year's group: ${state.headings}`);
    assertEqual(state.title, '记录列表 (4 条，共 1分7秒)', 'list title of every day');
    await settled(s);
    await saveScreenshot(s, 'history-zh-CN');

    // ---- playback: the bar's position moves, its sound reaches the sink, it closes at the end
    await s.execute(`window.__bar = []; window.__barTimer = setInterval(() => {
      const p = document.querySelector('[data-testid="audio-player"] .progress');
      window.__bar.push(p ? Number(p.value) : null);
    }, 20); return true;`);
    const loudest = await loudestOnSink(1500, () =>
      clickXPath(s, `//*[@data-testid="transcript-card"][.//*[${text('明天上午十点开会。点击复制')}]]//button[${text('▶ 播放')}]`));
    const bar = await waitFor('the bar to close at the end', async () => {
      const b = await s.execute('return window.__bar');
      const opened = b.findIndex((v) => v !== null);
      return opened >= 0 && b.slice(opened).includes(null) ? b : false;
    }, { timeout: 10000 });
    await s.execute('clearInterval(window.__barTimer); return true;');
    const positions = bar.filter((v) => v !== null);
    assert(positions.some((v) => v > 0.1), `the player's position never moved: ${positions.slice(0, 50)}`);
    console.log(`    loudest 20 ms on the sink: rms ${loudest.toFixed(3)}; player positions ${[...new Set(positions)].slice(0, 8)}`);
    assert(loudest > 0.1, `the recording did not reach the sink (rms ${loudest})`);
    assert(!(await listState(s)).player, 'the bar is gone');

    // ---- search narrows the list
    const box = await byXPath(s, '//*[@data-testid="history-search"]');
    await s.sendKeys(box, '苹果');
    state = await waitFor('the search answer', async () => {
      const st = await listState(s);
      return st.cards.length === 2 ? st : false;
    });
    assertEqual(state.cards, ['Buy apples, "pears"', '昨天记下的苹果价格'], 'search results');

    // ---- export of the shown records through the save dialog
    await clickXPath(s, `//button[${text('📤 导出')}]`);
    const dialog = await waitFor('the export dialog', () => byXPath(s, '//*[@data-testid="export-dialog"]'));
    assert(dialog, 'export dialog');
    assertEqual(await s.execute('return document.querySelector(\'[data-testid="export-dialog"]\').textContent.includes("当前筛选结果：2 条记录")'),
      true, 'the dialog counts the shown records');
    await settled(s);
    await saveScreenshot(s, 'history-export-zh-CN');
    const file = path.join(tmp, 'history-export.csv');
    await clickXPath(s, `//*[@data-testid="export-dialog"]//button[${text('CSV')}]`);
    await answerSaveDialog(pid, '导出历史记录', file);
    await waitFor('the exported file', () => fs.existsSync(file) && fs.statSync(file).size > 0, { timeout: 10000 });
    const csv = fs.readFileSync(file);
    assertEqual([...csv.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'byte-order mark');
    const lines = csv.subarray(3).toString('utf8').split('\r\n');
    assertEqual(lines[0], 'id,time,original_text,optimized_text,translated_text,duration_sec,stt_latency_ms,ai_latency_ms,audio_path', 'header');
    assert(lines[1].startsWith(`${ids.fruit},`) && lines[1].endsWith(',买苹果和梨,买苹果和梨。,"Buy apples, ""pears""",2,1234,860,'),
      `first row: ${lines[1]}`);
    assert(lines[2].startsWith(`${ids.yesterday},`) && lines[2].includes(',昨天记下的苹果价格,'), `second row: ${lines[2]}`);
    assertEqual(lines.length, 4, 'two rows and the final line end');
    await waitFor('the success notice', () => s.execute(`return [...document.querySelectorAll('[role="status"]')]
      .some((n) => n.textContent.includes(${JSON.stringify(file)}))`));

    // ---- English: the same page in the other interface language
    await clickXPath(s, `//aside//button[${text('设置')}]`);
    await clickXPath(s, `//*[@data-testid="settings-tabs"]//button[${text('主题管理')}]`);
    await clickXPath(s, `//button[@aria-pressed][${text('English')}]`);
    await clickXPath(s, `//aside//button[${text('History')}]`);
    // The page stayed mounted while the settings were shown: its search and day filter are as left.
    const search = await byXPath(s, '//*[@data-testid="history-search"]');
    assertEqual(await s.execute('return document.querySelector(\'[data-testid="history-search"]\').value;'), '苹果', 'the search is kept');
    await s.click(search);
    await s.sendKeys(search, '\uE009a\uE000\uE003');
    state = await waitFor('all rows in English', async () => {
      const st = await listState(s);
      return st.cards.length === 4 && st.title.includes('4 items') ? st : false;
    });
    assertEqual(state.title, 'Records (4 items, 1m 7s total)', 'English title');
    assertEqual(state.headings.slice(0, 2), ['📅Today(2 items)', '📅Yesterday(1 items)'], 'English groups');
    await clickXPath(s, `//*[@data-testid="transcript-card"][.//*[${text('去年今天的笔记点击复制')}]]//button[${text('删除')}]`);
    await waitFor('the delete confirmation', () => byXPath(s, '//*[@data-testid="delete-dialog"]'));
    await settled(s);
    await saveScreenshot(s, 'history-delete-en-US');
    await clickXPath(s, `//*[@data-testid="delete-dialog"]//button[${text('Delete')}]`);
    state = await waitFor('the deleted card gone', async () => {
      const st = await listState(s);
      return st.cards.length === 3 && st.title.includes('3 items') ? st : false;
    });
    assertEqual(state.headings, ['📅Today(2 items)', '📅Yesterday(1 items)'], 'groups after the delete');
    await s.execute('document.querySelector(\'[data-testid="history-list"]\').scrollTop = 0; return true;');
    await settled(s);
    await saveScreenshot(s, 'history-en-US');
    const left = await call(s, 'count_transcriptions', { sinceTimestamp: 0 });
    assertEqual(left, [3, 6300], 'what the store still holds');
  });
  fs.rmSync(tmp, { recursive: true, force: true });
});

await runTests('history');

// The history page over a history of 100,000 rows, in the real program: the time from choosing
// the page to its first 100 cards on screen, and from typing a search to its answer on screen,
// next to the store's own figures for the same queries (bench_db). Run through
// bench/history_page.sh, which starts the private X and audio session.
// Usage: node bench/history_page.mjs --app BUILD/sorvanel --bench-db BUILD/bench/bench_db [--rounds N]
import { execFileSync, spawnSync } from 'node:child_process';

const argv = process.argv.slice(2);
const option = (name, fallback) => {
  const at = argv.indexOf(name);
  return at >= 0 ? argv[at + 1] : fallback;
};
process.env.SORVANEL_BINARY = option('--app', process.env.SORVANEL_BINARY);
const benchDb = option('--bench-db', null);
const rounds = Number(option('--rounds', '5'));
const { withApp, waitFor, viewableWindow, invoke } = await import('../e2e/lib/harness.mjs');

const ROWS = 100000;
const QUERY = '路线图';
// The phrases of bench_db, so that the search matches one row in ten.
const PHRASES = [
  '今天下午三点开会讨论第二季度的产品路线图', '请把这份报告发给市场部的同事', '我们需要在周五之前完成测试',
  'The quarterly numbers look better than expected', '明天早上记得提醒我给客户回电话',
  '会议纪要已经整理好了，稍后发到群里', 'Please schedule a follow-up meeting next week',
  '这个功能的用户反馈非常积极', '下周一开始新的迭代周期', '把语音识别的延迟再降低一些',
];

// The newest 1000 rows lie in the last 50 minutes (so "today" holds more than a page unless the
// run starts just after midnight), the others five minutes apart over the year before.
function fill(db) {
  const phrases = PHRASES.map((p, i) => `(${i}, '${p.replace(/'/g, "''")}')`).join(', ');
  const sql = `
    BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${ROWS - 1}),
      p(k, text) AS (VALUES ${phrases})
    INSERT INTO transcriptions (original_text, optimized_text, translated_text, duration_ms, stt_provider, stt_latency_ms, created_at)
    SELECT p.text || '，编号 ' || n.i,
           CASE WHEN n.i % 2 = 0 THEN p.text || '，编号 ' || n.i || '。' END,
           CASE WHEN n.i % 10 = 0 THEN 'Translated sentence number ' || n.i END,
           1000 + (n.i * 7919) % 20000, 'cloud', 200 + (n.i * 104729) % 800,
           datetime(strftime('%s', 'now') - CASE WHEN n.i < 1000 THEN n.i * 3 ELSE 3000 + (n.i - 1000) * 300 END, 'unixepoch')
    FROM n JOIN p ON p.k = (n.i * 7) % 10
    ORDER BY n.i DESC;
    COMMIT;`;
  execFileSync('sqlite3', [db, sql]);
}

// In the page: waits (frame by frame) until `ready()` holds, then for the frame that shows it.
const UNTIL = `const until = async (ready, limit = 60000) => {
    const end = performance.now() + limit;
    while (!ready()) {
      if (performance.now() > end) throw new Error('timed out');
      await new Promise((r) => requestAnimationFrame(r));
    }
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  };
  // The history page stays mounted once visited, hidden while another page shows: only what is
  // on screen counts.
  const onScreen = (el) => !!el && el.getClientRects().length > 0;
  const cards = () => [...document.querySelectorAll('[data-testid="transcript-card"]')].filter(onScreen);
  const navButton = (label) => [...document.querySelectorAll('aside button')].find((b) => b.textContent.trim() === label);`;

const openPage = (s) =>
  s.run(`${UNTIL}
    navButton('主界面').click();
    await until(() => !onScreen(document.querySelector('[data-testid="history-page"]')));
    const t0 = performance.now();
    navButton('转录历史').click();
    await until(() => cards().length >= 100);
    const firstCards = performance.now() - t0;
    await until(() => !document.querySelector('[data-testid="history-title"]').textContent.includes('加载中'));
    return { firstCards, withStats: performance.now() - t0, cards: cards().length };`);

// Types the query at once; the answer is on screen when its first cards (the page draws a hundred
// at a time, more as the list is scrolled) all show a match.
const searchFor = (s, expected, range) =>
  s.run(`${UNTIL}
    if (args[1] !== null) {
      document.querySelector('[data-testid="day-filter"]').closest('button').click();
      const item = document.querySelector('[role="menu"] [data-filter="' + args[1] + '"]');
      item.click();
    }
    const input = document.querySelector('[data-testid="history-search"]');
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    // The empty box's own timer has dropped the previous answer, which would show meanwhile.
    await new Promise((r) => setTimeout(r, 500));
    await until(() => cards().length > 0 && !cards().every((c) => c.textContent.includes(args[0])));
    const t0 = performance.now();
    setValue.call(input, args[0]);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await until(() => cards().length === Math.min(args[2], 100) && cards().every((c) => c.textContent.includes(args[0])));
    const shown = performance.now() - t0;
    setValue.call(input, '');
    input.dispatchEvent(new Event('input', { bubbles: true }));
    return { shown, cards: cards().length };`, QUERY, range, expected);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(0)} ms`;

await withApp(async (s, { pid }) => {
  await waitFor('main window shown', () => viewableWindow('索瓦AI', pid), { timeout: 20000 });
  await s.setTimeouts({ script: 300000 });
  const db = (await invoke(s, 'get_db_path')).value;
  const filled = Date.now();
  fill(db);
  console.log(`history of ${ROWS} rows written in ${Date.now() - filled} ms (${db})`);
  const since = (await s.execute(`const d = new Date(); d.setHours(0, 0, 0, 0); return Math.floor(d.getTime() / 1000);`));
  // Counted in the page: handing 10,000 rows back through the driver takes longer than its time limit.
  const matches = async (sinceTimestamp) => (await s.run(
    'return (await window.__SORVANEL__.invoke("search_transcriptions", args[0])).length;', { query: QUERY, sinceTimestamp })).value;
  const todayMatches = await matches(since);
  const allMatches = await matches(0);

  const opens = [];
  const today = [];
  const all = [];
  for (let r = 0; r < rounds; r++) {
    const o = await openPage(s);
    if (!o.ok) throw new Error(`opening the page: ${o.error}`);
    opens.push(o.value);
    const t = await searchFor(s, todayMatches, null);
    if (!t.ok) throw new Error(`search of today: ${t.error}`);
    today.push(t.value.shown);
    const a = await searchFor(s, allMatches, 'all');
    if (!a.ok) throw new Error(`search of every day: ${a.error}`);
    all.push(a.value.shown);
  }
  console.log(`\nthe page (median of ${rounds}; a search includes its 300 ms typing delay and shows its first 100 cards)`);
  console.log(`  first visit (mounts the page), 100 cards on screen  ${ms(opens[0].firstCards)}`);
  console.log(`  first 100 cards on screen          ${ms(median(opens.map((o) => o.firstCards)))}  (best ${ms(Math.min(...opens.map((o) => o.firstCards)))})`);
  console.log(`  ... with the title's statistics    ${ms(median(opens.map((o) => o.withStats)))}`);
  console.log(`  search "${QUERY}", today: ${String(todayMatches).padStart(5)} cards  ${ms(median(today))}  (best ${ms(Math.min(...today))})`);
  console.log(`  search "${QUERY}", all:   ${String(allMatches).padStart(5)} cards  ${ms(median(all))}  (best ${ms(Math.min(...all))})`);
});

if (benchDb) {
  console.log('\nthe store on its own (bench_db: list of 200, search, count over 100,000 rows)');
  const r = spawnSync(benchDb, ['--benchmark_filter=BM_(List200|Search|Count)'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
  process.stdout.write(r.stdout);
}

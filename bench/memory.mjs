// Memory of the program as a user keeps it running: the proportional set size (PSS) of the program
// and every process it started (its web and network processes) together,
//   - idle with both windows: the main window, and the floating window made once by folding the
//     main window into it and unfolding it again (the bubble hotkey, as a user would);
//   - after every 10 of 50 dictations on the main road (F11 twice, a short phrase into the test
//     sink, F11 twice, the text pasted into another program's entry) against a fake speech server
//     that answers at once;
// each taken after a settle time, as the median of three readings a second apart, with the growth
// over the idle figure. Run it through bench/memory.sh, which starts the private X and sound server.
// Usage: node bench/memory.mjs [--dictations N] [--every N] [--settle SECONDS]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { invoke, waitFor, withApp, viewableWindow } from '../e2e/lib/harness.mjs';
import { speak } from '../e2e/lib/pulseAudio.mjs';
import { applySettingsAndReload, pillState, recognisedText, recognisePart, startPasteTarget, xdotool } from '../e2e/lib/dictationRoad.mjs';
import { pressUntilDouble, watchHotkeys } from '../e2e/lib/pagePress.mjs';
import { startCloudServer } from '../e2e/fakes/cloudServer.mjs';

const argv = process.argv.slice(2);
const option = (name, fallback) => {
  const at = argv.indexOf(name);
  return at >= 0 ? Number(argv[at + 1]) : fallback;
};
const dictations = option('--dictations', 50);
const every = option('--every', 10);
const settleMs = option('--settle', 10) * 1000;
const FINALIZE = '/api/v1/transcribe_stream/finalize';
const BUBBLE_KEY = 'ctrl+alt+b';

// ---- /proc

/** The process and all its descendants: [{pid, name}]. */
function processTree(root) {
  const children = new Map();
  const names = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      names.set(Number(entry), name);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const tree = [];
  for (const todo = [root]; todo.length > 0;) {
    const pid = todo.pop();
    if (!names.has(pid)) continue;
    tree.push({ pid, name: pid === root ? 'ui' : names.get(pid) });
    todo.push(...(children.get(pid) ?? []));
  }
  return tree;
}

function pssMiB(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) / 1024 : 0;
  } catch {
    return 0;
  }
}

/** {total, parts: {name: MiB}} of the program's tree. */
function readPss(root) {
  const parts = {};
  let total = 0;
  for (const { pid, name } of processTree(root)) {
    const mib = pssMiB(pid);
    parts[name] = (parts[name] ?? 0) + mib;
    total += mib;
  }
  return { total, parts };
}

/** After `settleMs`, the median of three readings a second apart. */
async function settledPss(root) {
  await sleep(settleMs);
  const readings = [];
  for (let i = 0; i < 3; i++) {
    if (i > 0) await sleep(1000);
    readings.push(readPss(root));
  }
  readings.sort((a, b) => a.total - b.total);
  return readings[1];
}

const fmt = (mib) => mib.toFixed(1).padStart(7);
const partsText = (parts) => Object.entries(parts).sort(([a], [b]) => a.localeCompare(b)).map(([n, v]) => `${n} ${v.toFixed(0)}`).join(', ');

// ---- the run

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanel-memory-bench-'));
const speech = speak(tmp, 'speech', 'Send the report today');
const server = await startCloudServer({ recognise: recognisePart });
const rows = [];
try {
  await withApp(
    async (s, { pid }) => {
      await waitFor('main window shown', () => viewableWindow('索瓦AI', pid), { timeout: 30_000 });
      await applySettingsAndReload(s, {});
      await watchHotkeys(s);

      // Both windows: fold into the floating window and back, by the bubble hotkey.
      const registered = await invoke(s, 'register_hotkey', { shortcut: 'Ctrl+Alt+B', action: 'toggle_bubble' });
      if (!registered.ok) throw new Error(`bubble hotkey: ${registered.error}`);
      xdotool('key', BUBBLE_KEY);
      await waitFor('the floating window shown', () => viewableWindow('\u200b', pid), { timeout: 15_000 });
      xdotool('key', BUBBLE_KEY);
      await waitFor('the main window back', () => viewableWindow('索瓦AI', pid) && !viewableWindow('\u200b', pid), { timeout: 15_000 });

      const idle = await settledPss(pid);
      rows.push({ after: 0, ...idle });
      process.stderr.write(`idle: ${idle.total.toFixed(1)} MiB\n`);

      for (let i = 1; i <= dictations; i++) {
        server.clearRequests();
        const target = await startPasteTarget();
        try {
          await pressUntilDouble(s, 'start');
          await waitFor('the recording', async () => (await pillState(s)) === 'recording', { timeout: 15_000 });
          const play = spawn('paplay', ['-d', 'ci_sink', speech]);
          await new Promise((resolve) => play.on('exit', resolve));
          await sleep(500);
          await pressUntilDouble(s, 'stop');
          await waitFor('the finalize answered', () => server.requestsTo(FINALIZE)[0]?.answeredAt, { timeout: 20_000 });
          await target.waitForText(recognisedText(server));
          await waitFor('back to idle', async () => ['completed', 'ready'].includes(await pillState(s)), { timeout: 10_000 });
        } finally {
          target.stop();
        }
        if (i % every === 0 || i === dictations) {
          const r = await settledPss(pid);
          rows.push({ after: i, ...r });
          process.stderr.write(`after ${i} dictations: ${r.total.toFixed(1)} MiB\n`);
        }
      }
    },
    { env: { SORVANEL_CONTROL_PLANE_URL: server.url } },
  );
} finally {
  await server.stop().catch(() => {});
  fs.rmSync(tmp, { recursive: true, force: true });
}

console.log(`memory of the program and its web processes (PSS, MiB; ${settleMs / 1000} s settle, median of 3 readings)`);
console.log('dictations    total   growth  parts');
for (const r of rows) console.log(`${String(r.after).padStart(10)} ${fmt(r.total)} ${fmt(r.total - rows[0].total)}  ${partsText(r.parts)}`);
const last = rows[rows.length - 1];
console.log(`growth over ${last.after} dictations: ${(last.total - rows[0].total).toFixed(1)} MiB (${((last.total - rows[0].total) / Math.max(1, last.after) * 1024).toFixed(0)} KiB per dictation)`);

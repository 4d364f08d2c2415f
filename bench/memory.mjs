// Memory of the program as a user keeps it running: the proportional set size (PSS) of the program
// and every process it started (its web and network processes) together,
//   - idle with both windows: the main window, and the floating window made once by folding the
//     main window into it and unfolding it again (the bubble hotkey, as a user would);
//   - after the first and every 10 of 50 dictations on the main road (F11 twice, a short phrase
//     into the test sink, F11 twice, the text pasted into another program's entry) against a fake
//     speech server that answers at once;
// each taken after a settle time, as the median of three readings a second apart, with the growth
// over the idle figure. Beside PSS it gives the distinct physical pages of those processes, which
// other programs on the machine do not move (PSS does, by tens of MiB on a busy machine). Run it through bench/memory.sh, which starts the private X and sound server.
// Usage: node bench/memory.mjs [--dictations N] [--every N] [--settle SECONDS] [--settings JSON] [--smaps]
// (--smaps: also where each process's memory sits: the malloc heap, other anonymous memory, files)
// (--settings: page settings over a fresh install's, e.g. '{"enableMicPreload":true}')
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
// The page and the voice model give back what a recording used half a minute after it: the settle
// waits past that.
const settleMs = option('--settle', 40) * 1000;
const smaps = argv.includes('--smaps');
const settings = JSON.parse(argv.includes('--settings') ? argv[argv.indexOf('--settings') + 1] : '{}');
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

/**
 * Where a process's PSS sits, in MiB: {heap: the brk heap, anon: anonymous mappings (malloc's
 * other arenas and large blocks, the script engine's heap), file: mapped files, other: stacks and
 * the rest, threads: their names, with how many share each}.
 */
function smapsParts(pid) {
  const parts = { heap: 0, anon: 0, file: 0, other: 0, threads: 0 };
  let text;
  try {
    text = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8');
    const names = {};
    for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
      const name = fs.readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim();
      names[name] = (names[name] ?? 0) + 1;
    }
    parts.threads = Object.entries(names).sort(([, a], [, b]) => b - a).map(([n, c]) => (c > 1 ? `${n}×${c}` : n)).join(' ');
  } catch {
    return parts;
  }
  let kind = 'other';
  for (const line of text.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      const name = head[1];
      kind = name === '' ? 'anon' : name === '[heap]' ? 'heap' : name.startsWith('/') ? 'file' : 'other';
      continue;
    }
    const pss = /^Pss:\s+(\d+) kB/.exec(line);
    if (pss) parts[kind] += Number(pss[1]) / 1024;
  }
  return parts;
}

/**
 * The distinct physical pages the processes hold resident, in MiB: unlike PSS, which divides a
 * shared library's pages among every process that maps it, this does not move when other
 * programs (other WebKit programs on a busy machine) start or end. Needs the page frame numbers,
 * which only root may read; null without them.
 */
function distinctMiB(pids) {
  const frames = new Set();
  const buf = Buffer.alloc(8 * 4096);
  for (const pid of pids) {
    let fd;
    let smaps;
    try {
      fd = fs.openSync(`/proc/${pid}/pagemap`, 'r');
      smaps = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8');
    } catch {
      if (fd !== undefined) fs.closeSync(fd);
      continue;
    }
    let range = null;
    for (const line of smaps.split('\n')) {
      const head = /^([0-9a-f]+)-([0-9a-f]+) /.exec(line);
      if (head) {
        range = [parseInt(head[1], 16) / 4096, parseInt(head[2], 16) / 4096];
        continue;
      }
      if (!range || !line.startsWith('Rss:') || /^Rss:\s+0 kB/.test(line)) continue;
      for (let page = range[0]; page < range[1];) {
        const n = Math.min(4096, range[1] - page);
        const got = fs.readSync(fd, buf, 0, n * 8, page * 8);
        if (got <= 0) break;
        for (let i = 0; i < got / 8; i++) {
          const e = buf.readBigUInt64LE(i * 8);
          if (!(e >> 63n)) continue; // not resident
          const frame = e & ((1n << 55n) - 1n);
          if (frame === 0n) {
            fs.closeSync(fd);
            return null; // frame numbers hidden from us
          }
          frames.add(frame);
        }
        page += got / 8;
      }
    }
    fs.closeSync(fd);
  }
  return (frames.size * 4096) / 1048576;
}

/** {total (PSS), distinct, parts: {name: PSS MiB}} of the program's tree. */
function readMemory(root) {
  const parts = {};
  let total = 0;
  const tree = processTree(root);
  for (const { pid, name } of tree) {
    const mib = pssMiB(pid);
    parts[name] = (parts[name] ?? 0) + mib;
    total += mib;
  }
  const where = smaps ? Object.fromEntries(tree.map(({ pid, name }) => [`${name} ${pid}`, smapsParts(pid)])) : undefined;
  return { total, distinct: distinctMiB(tree.map((p) => p.pid)), parts, where };
}

/** After `settleMs`, the median of three readings a second apart (by distinct pages, else PSS). */
async function settledMemory(root) {
  await sleep(settleMs);
  const readings = [];
  for (let i = 0; i < 3; i++) {
    if (i > 0) await sleep(1000);
    readings.push(readMemory(root));
  }
  readings.sort((a, b) => (a.distinct ?? a.total) - (b.distinct ?? b.total));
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
      await applySettingsAndReload(s, settings);
      await watchHotkeys(s);

      // Both windows: fold into the floating window and back, by the bubble hotkey.
      const registered = await invoke(s, 'register_hotkey', { shortcut: 'Ctrl+Alt+B', action: 'toggle_bubble' });
      if (!registered.ok) throw new Error(`bubble hotkey: ${registered.error}`);
      xdotool('key', BUBBLE_KEY);
      await waitFor('the floating window shown', () => viewableWindow('\u200b', pid), { timeout: 15_000 });
      await sleep(600); // the page takes a shortcut at most once in 500 ms
      xdotool('key', BUBBLE_KEY);
      await waitFor('the main window back', () => viewableWindow('索瓦AI', pid) && !viewableWindow('\u200b', pid), { timeout: 15_000 });

      const idle = await settledMemory(pid);
      rows.push({ after: 0, ...idle });
      process.stderr.write(`idle: PSS ${idle.total.toFixed(1)} MiB, distinct ${idle.distinct?.toFixed(1)} MiB\n`);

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
        if (i === 1 || i % every === 0 || i === dictations) {
          const r = await settledMemory(pid);
          rows.push({ after: i, ...r });
          process.stderr.write(`after ${i} dictations: PSS ${r.total.toFixed(1)} MiB, distinct ${r.distinct?.toFixed(1)} MiB\n`);
        }
      }
    },
    { env: { SORVANEL_CONTROL_PLANE_URL: server.url } },
  );
} finally {
  await server.stop().catch(() => {});
  fs.rmSync(tmp, { recursive: true, force: true });
}

const na = (v) => (v === null ? '    n/a' : fmt(v));
console.log(`memory of the program and its web processes, MiB (${settleMs / 1000} s settle, median of 3 readings a second apart)`);
console.log('PSS: proportional set size; distinct: the physical pages the processes hold, shared ones once');
console.log('dictations      PSS   growth distinct   growth  PSS by process');
for (const r of rows) {
  const d = r.distinct === null || rows[0].distinct === null ? null : r.distinct - rows[0].distinct;
  console.log(`${String(r.after).padStart(10)} ${fmt(r.total)} ${fmt(r.total - rows[0].total)} ${na(r.distinct)} ${na(d)}  ${partsText(r.parts)}`);
  for (const [name, w] of Object.entries(r.where ?? {})) {
    const mib = ['heap', 'anon', 'file', 'other'].map((k) => `${k} ${w[k].toFixed(1)}`).join(', ');
    console.log(`${''.padStart(10)}   ${name}: ${mib}; threads: ${w.threads}`);
  }
}
const last = rows[rows.length - 1];
const growth = (key, from = rows[0]) => last[key] - from[key];
console.log(`growth over ${last.after} dictations: PSS ${growth('total').toFixed(1)} MiB` +
  (last.distinct === null ? '' : `, distinct pages ${growth('distinct').toFixed(1)} MiB (${((growth('distinct') * 1024) / Math.max(1, last.after)).toFixed(0)} KiB per dictation)`));
// The first dictation loads what every later one reuses (the capture pipeline, code paths the
// page had not run yet); what follows it is the growth a long session keeps adding.
const first = rows.find((r) => r.after === 1);
if (first && last.after > 1 && last.distinct !== null && first.distinct !== null) {
  const n = last.after - 1;
  console.log(`after the first dictation: distinct pages ${growth('distinct', first).toFixed(1)} MiB over ${n} more (${((growth('distinct', first) * 1024) / n).toFixed(0)} KiB per dictation)`);
}

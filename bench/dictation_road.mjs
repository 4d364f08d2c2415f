// How long the main road takes from the stop hotkey to the text in another program's entry, with
// a fake speech server that answers at once. Each run: F11 twice, a short spoken phrase into the
// test sink, F11 twice; the time from the second stop press (as the core saw it) to the text
// arriving in the entry is split into
//   stop      the stop tone, the drain of the audio in flight and the other programs' volume back
//   flush     the last push, the voice detector's flush and the last segment's upload
//   finalize  the finalize request and its answer
//   paste     the history save and the paste (clipboard, the core's fixed 100 ms, Ctrl+V)
// Run it through bench/dictation_road.sh, which starts the private X server and sound server.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { waitFor, withApp, viewableWindow, identifier } from '../e2e/lib/harness.mjs';
import { speak } from '../e2e/lib/pulseAudio.mjs';
import { applySettingsAndReload, doublePress, pillState, recognisePart, startPasteTarget } from '../e2e/lib/dictationRoad.mjs';
import { startCloudServer } from '../e2e/fakes/cloudServer.mjs';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 20;
const APPEND = '/api/v1/transcribe_stream/append';
const FINALIZE = '/api/v1/transcribe_stream/finalize';

/** [epoch ms, text] of the program's log lines that contain `text`. */
function logTimes(dataHome, text) {
  const dir = path.join(dataHome, identifier, 'logs');
  return fs
    .readdirSync(dir)
    .flatMap((f) => fs.readFileSync(path.join(dir, f), 'utf8').split('\n'))
    .filter((l) => l.includes(text))
    .map((l) => {
      // 2026-01-02T03:04:05.123456789+00:00: the milliseconds and the offset are enough
      const m = /^(\S+?T\d\d:\d\d:\d\d\.\d{3})\d*(\S+)/.exec(l);
      return m ? Date.parse(m[1] + m[2]) : NaN;
    })
    .filter((t) => Number.isFinite(t));
}

const after = (times, t) => times.find((x) => x >= t);

function quantile(values, q) {
  const v = [...values].sort((a, b) => a - b);
  const at = (v.length - 1) * q;
  const lo = Math.floor(at);
  return v[lo] + (v[Math.min(lo + 1, v.length - 1)] - v[lo]) * (at - lo);
}

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanel-road-bench-'));
const speech = speak(tmp, 'speech', 'Send the report today');
const server = await startCloudServer({ recognise: recognisePart });
const results = [];
try {
  await withApp(
    async (s, { pid, dataHome }) => {
      await waitFor('main window shown', () => viewableWindow('索瓦AI', pid), { timeout: 15_000 });
      // The defaults of a fresh install: streaming, no AI, paste at once, tones, other programs muted.
      await applySettingsAndReload(s, {});
      for (let i = 0; i < runs; i++) {
        server.clearRequests();
        const target = await startPasteTarget();
        try {
          doublePress('F11', 150);
          await waitFor('the recording', async () => (await pillState(s)) === 'recording', { timeout: 15_000 });
          const play = spawn('paplay', ['-d', 'ci_sink', speech]);
          await new Promise((resolve) => play.on('exit', resolve));
          await sleep(500);

          const pressed = doublePress('F11', 150);
          await server.waitForRequest((r) => r.path === FINALIZE && r.method === 'POST', 15_000);
          await waitFor('the finalize answered', () => server.requestsTo(FINALIZE)[0]?.answeredAt, { timeout: 15_000 });
          const seqs = new Set(server.requestsTo(APPEND).flatMap((r) => r.body.segments.map((x) => x.seq)));
          const text = [...seqs].sort((a, b) => a - b).map((q) => `part${q}`).join(' ');
          const inEntry = await target.waitForText(text);
          await waitFor('back to idle', async () => ['completed', 'ready'].includes(await pillState(s)), { timeout: 10_000 });

          // The core's own time of the second stop press, the volume restore and the flush.
          const stopKey = logTimes(dataHome, '热键触发: F11').filter((t) => t <= pressed + 50).at(-1);
          const unmuted = after(logTimes(dataHome, '音量抑制请求 mute=false'), stopKey);
          const flushed = after(logTimes(dataHome, '[VAD Stream] Flush 范围计算'), stopKey);
          const lastAppend = server.requestsTo(APPEND).filter((r) => r.at >= unmuted).at(-1)?.at;
          const finalized = server.requestsTo(FINALIZE)[0].answeredAt;
          const uploaded = Math.max(flushed ?? unmuted, lastAppend ?? 0);
          results.push({
            total: inEntry - stopKey,
            stop: unmuted - stopKey,
            flush: uploaded - unmuted,
            finalize: finalized - uploaded,
            paste: inEntry - finalized,
          });
          process.stderr.write(`run ${i + 1}/${runs}: ${Math.round(inEntry - stopKey)} ms\n`);
        } finally {
          target.stop();
        }
      }
    },
    { env: { SORVANEL_CONTROL_PLANE_URL: server.url, SORVANEL_LOG: 'info,system::audio=debug,commands::vad=debug' } },
  );
} finally {
  await server.stop().catch(() => {});
  fs.rmSync(tmp, { recursive: true, force: true });
}

console.log(`stop hotkey to text in the entry, ${results.length} runs (ms)`);
console.log('step        median      p90');
for (const key of ['stop', 'flush', 'finalize', 'paste', 'total']) {
  const v = results.map((r) => r[key]);
  console.log(`${key.padEnd(10)}${quantile(v, 0.5).toFixed(0).padStart(8)}${quantile(v, 0.9).toFixed(0).padStart(9)}`);
}

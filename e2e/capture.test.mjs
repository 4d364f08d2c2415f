// The page's audio in the real program under Xvfb with the private PulseAudio: the start tone
// reaches the sound server, a sine played into the test sink reaches the page through the
// microphone as 16 kHz blocks of 4096 samples, two callers share one microphone request, and a
// captured session is saved as a recording by the core. The page's audio modules are built
// from their sources for this run and loaded into the page through the driver, so nothing of the
// test ships in the program.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { execFileSync, spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { test, runTests, assert, assertEqual, waitFor, withApp, repoRoot } from './lib/harness.mjs';
import { loudestOnSink } from './lib/sink.mjs';

const frontend = path.join(repoRoot, 'frontend');

// The audio modules as one script that leaves them on window.__audioUnderTest.
async function buildAudioModules(tmp) {
  const { build } = await import(createRequire(path.join(frontend, 'package.json')).resolve('vite'));
  const modules = { capture: 'capture.ts', pcm: 'pcm.ts', tones: 'audioFeedback.ts', sessionAudio: 'sessionAudio.ts' };
  const entry = path.join(tmp, 'audio-under-test.ts');
  fs.writeFileSync(entry, Object.entries(modules)
    .map(([name, file]) => `export * as ${name} from ${JSON.stringify(path.join(frontend, 'pipeline', file))};`).join('\n'));
  const out = await build({
    root: frontend,
    configFile: false,
    logLevel: 'silent',
    build: { write: false, minify: false, lib: { entry, formats: ['iife'], name: '__audioUnderTest' } },
  });
  return (Array.isArray(out) ? out[0] : out).output.find((o) => o.type === 'chunk').code;
}

async function loadAudioModules(s, code) {
  // The driver runs the script as a function: the bundle's top-level var stays local to it.
  await s.execute(`${code}\nwindow.__audioUnderTest = __audioUnderTest; return true;`);
}

// ---- the sound server
function pactl(...args) {
  return execFileSync('pactl', args, { encoding: 'utf8' });
}
// Streams from `pactl list sink-inputs|source-outputs`: [{index, binary, pid, rate}].
function streams(kind) {
  const text = pactl('list', kind);
  return text.split(/\n(?=\S)/).filter((b) => b.trim()).map((block) => ({
    index: Number((block.match(/#(\d+)/) || [])[1]),
    binary: (block.match(/application\.process\.binary = "([^"]*)"/) || [])[1],
    pid: Number((block.match(/application\.process\.id = "(\d+)"/) || [])[1]),
    rate: Number((block.match(/Sample Specification: \S+ \d+ch (\d+)Hz/) || [])[1]),
  }));
}
function parentOf(pid) {
  try {
    return Number(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ')[1]);
  } catch {
    return 0;
  }
}
function isDescendant(pid, ancestor) {
  for (let p = pid, i = 0; p > 1 && i < 10; p = parentOf(p), i++) if (p === ancestor) return true;
  return false;
}
const ours = (kind, appPid) => streams(kind).filter((x) => x.pid !== appPid && isDescendant(x.pid, appPid));

// The strongest frequency between 100 and 2000 Hz, in 2 Hz steps.
function dominantFrequency(samples, rate) {
  let best = 0;
  let bestHz = 0;
  for (let hz = 100; hz <= 2000; hz += 2) {
    let re = 0;
    let im = 0;
    for (let i = 0; i < samples.length; i++) {
      re += samples[i] * Math.cos((2 * Math.PI * hz * i) / rate);
      im += samples[i] * Math.sin((2 * Math.PI * hz * i) / rate);
    }
    const a = Math.hypot(re, im);
    if (a > best) [best, bestHz] = [a, hz];
  }
  return bestHz;
}

function sineFile(dir, freq, seconds, rate) {
  const file = path.join(dir, `sine-${freq}-${rate}.wav`);
  execFileSync('sox', ['-n', '-r', String(rate), '-c', '1', '-b', '16', file, 'synth', String(seconds), 'sine', String(freq), 'vol', '0.5']);
  return file;
}

test('tones and microphone capture in the real page', async () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanel-capture-'));
  const players = [];
  try {
    const code = await buildAudioModules(tmp);
    await withApp(async (s, { pid }) => {
      await waitFor('the page rendered', () => s.execute('return !!document.querySelector(\'[data-testid="sidebar"]\')'));
      await loadAudioModules(s, code);

      // ---- at rest the page holds no output stream on the sound server: the capture context
      // the main window makes at start waits suspended for a recording
      // (a running context's stream shows up within about a second of its creation)
      await sleep(2500);
      assertEqual(ours('sink-inputs', pid).length, 0, 'output streams of the page at rest');

      // ---- the start tone: a stream of our web process appears and the sink hears it. The
      // first request also starts the page's audio output, which can swallow the start of that
      // tone on a loaded machine; the second one sounds on a running output.
      const before = new Set(ours('sink-inputs', pid).map((x) => x.index));
      const loudest = await loudestOnSink(1500, async () => {
        const r = await s.run(`const tones = window.__audioUnderTest.tones;
          const t = performance.now();
          await tones.playStartSound('space');
          const waited = performance.now() - t;
          await new Promise((r) => setTimeout(r, 500));
          await tones.playStartSound('space');
          return waited;`);
        assert(r.ok, `playStartSound: ${r.error}`);
        assert(r.value < 1000, `the caller waited ${r.value} ms for the first tone`);
        const tone = await waitFor('a new sink-input of the web process', () => ours('sink-inputs', pid).find((x) => !before.has(x.index)), { timeout: 3000 });
        assertEqual(tone.binary, 'WebKitWebProcess', 'the tone plays from the web process');
      });
      // The tone's level is 0.48 at its peak: about 0.34 rms over a 20 ms window.
      assert(loudest > 0.25, `the start tone did not reach the sink (loudest 20 ms rms ${loudest.toFixed(4)})`);

      // ---- two callers at once: one request, one stream, one recording stream in the server
      const shared = await s.run(`
        const a = window.__audioUnderTest.capture;
        const md = navigator.mediaDevices;
        const real = md.getUserMedia.bind(md);
        let requests = 0;
        md.getUserMedia = (c) => { requests++; return real(c); };
        const [x, y] = await Promise.all([a.getMicrophoneStream(), a.getMicrophoneStream()]);
        const again = await a.getMicrophoneStream();
        md.getUserMedia = real;
        return { same: x === y && y === again, requests, tracks: x.getAudioTracks().length,
                 live: x.getAudioTracks()[0].readyState };`);
      assert(shared.ok, `getMicrophoneStream: ${shared.error}`);
      assertEqual(shared.value, { same: true, requests: 1, tracks: 1, live: 'live' }, 'one shared microphone stream');
      await waitFor('one recording stream of the web process', () => ours('source-outputs', pid).length === 1, { timeout: 3000 });

      // ---- capture: blocks of 4096 samples at 16 kHz; the sink plays at 44.1 kHz
      const started = await s.run(`
        const a = window.__audioUnderTest;
        const ctx = a.capture.getCaptureContext();
        if (ctx.state === 'suspended') await ctx.resume();
        const stream = await a.capture.getMicrophoneStream();
        const got = window.__captured = { chunks: [], acks: 0 };
        window.__capture = a.capture.createPcmCapture({ audioContext: ctx, stream,
          onPcmChunk: (c) => got.chunks.push(c), onFrameAck: () => got.acks++ });
        return { rate: ctx.sampleRate, state: ctx.state, frame: window.__capture.frameConfig };`);
      assert(started.ok, `createPcmCapture: ${started.error}`);
      assertEqual(started.value, { rate: 16000, state: 'running', frame: { bufferSize: 4096, sampleRate: 16000 } }, 'capture set-up');

      const blocks = () => s.execute(`
        const a = window.__audioUnderTest, got = window.__captured;
        return { acks: got.acks, blocks: got.chunks.map((c) => {
          const level = a.pcm.measureLevel(c);
          return { length: c.length, rms: level.rms, peak: level.peak,
                   silent: a.pcm.isSilent(level, { rmsThreshold: 0.008, peakThreshold: 0.02 }) };
        }) };`);

      const quiet = await waitFor('two blocks before the sine', async () => {
        const b = await blocks();
        return b.blocks.length >= 2 ? b : false;
      });
      assert(quiet.blocks.slice(0, 2).every((b) => b.silent), `the microphone is not silent before the sine: ${JSON.stringify(quiet.blocks)}`);

      const player = spawn('paplay', ['-d', 'ci_sink', sineFile(tmp, 440, 6, 44100)]);
      players.push(player);
      const heard = await waitFor('five loud blocks', async () => {
        const b = await blocks();
        return b.blocks.filter((x) => !x.silent).length >= 5 ? b : false;
      }, { timeout: 8000 });
      assert(heard.blocks.every((b) => b.length === 4096), `block lengths ${heard.blocks.map((b) => b.length)}`);
      assertEqual(heard.acks, heard.blocks.length, 'one acknowledgement per block');
      // Whole blocks of the sine (the first and last loud ones may hold only part of it): level
      // well above silence, and 440 Hz when read at 16 kHz (a block at the device's 44.1 kHz
      // would read as 160 Hz).
      const loud = heard.blocks.map((b, i) => ({ ...b, i })).filter((b) => b.rms > 0.05);
      const middle = loud.slice(1, -1);
      assert(middle.length >= 2, `blocks: ${JSON.stringify(heard.blocks)}`);
      for (const b of middle) {
        assert(b.rms > 0.1 && b.peak > 0.15, `a block of the sine is too quiet: ${JSON.stringify(b)}`);
        const samples = await s.execute('return Array.from(window.__captured.chunks[arguments[0]]);', [b.i]);
        const hz = dominantFrequency(samples, 16000);
        assert(Math.abs(hz - 440) <= 6, `block ${b.i} of the 440 Hz sine reads as ${hz} Hz at 16 kHz`);
      }
      player.kill();

      // ---- the stop: no more blocks; the stream itself stays open until it is released
      const count = await s.execute(`window.__capture.stopAndDisconnect(); return window.__captured.chunks.length;`);
      await sleep(700);
      assertEqual(await s.execute('return window.__captured.chunks.length;'), count, 'no block after the stop');
      assertEqual(ours('source-outputs', pid).length, 1, 'the stream stays open after the stop');

      // ---- the captured session saved as a recording by the core
      const saved = await s.run(`
        const a = window.__audioUnderTest;
        const log = [];
        const path = await a.sessionAudio.saveFullSessionAudio('e2e-session-0001', {
          getPcmChunks: () => window.__captured.chunks, speechRanges: [], log: (m) => log.push(m) });
        return { path, log, samples: a.pcm.concatPcmChunks(window.__captured.chunks).length };`);
      assert(saved.ok && typeof saved.value.path === 'string', `saveFullSessionAudio: ${JSON.stringify(saved)}`);
      try {
        assertEqual(saved.value.log, [`[录音] 已保存: ${saved.value.path}`], 'the save is logged');
        assert(path.basename(saved.value.path).endsWith('_e2e-sess.wav'), `file name ${saved.value.path}`);
        const wav = fs.readFileSync(saved.value.path);
        assertEqual([wav.toString('latin1', 0, 4), wav.length], ['RIFF', 44 + 2 * saved.value.samples], 'the saved WAV');
      } finally {
        fs.rmSync(saved.value.path, { force: true });
      }

      // ---- released: the recording stream leaves the sound server, and the context the
      // recording ran in is closed for a fresh one (the platform frees source nodes only with it)
      const renewed = await s.run(`
        const a = window.__audioUnderTest.capture;
        const used = a.getCaptureContext();
        a.releaseMicrophone();
        const next = a.getCaptureContext();
        for (let i = 0; i < 100 && used.state !== 'closed'; i++) await new Promise((r) => setTimeout(r, 20));
        return { used: used.state, fresh: next !== used, rate: next.sampleRate };`);
      assert(renewed.ok, `releaseMicrophone: ${renewed.error}`);
      assertEqual(renewed.value, { used: 'closed', fresh: true, rate: 16000 }, 'the capture context after the release');
      await waitFor('no recording stream of ours', () => ours('source-outputs', pid).length === 0, { timeout: 3000 });
    });
  } finally {
    for (const p of players) p.kill();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});

await runTests('capture');

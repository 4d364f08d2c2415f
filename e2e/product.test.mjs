// The product as a user meets it, in the real program under an X server of its own with the
// private PulseAudio and the fake cloud server: another program's text entry has the focus, F11
// pressed twice starts a dictation, espeak-ng speaks into the test sink (which the microphone
// hears), F11 twice ends it.
//   - The main road, once in English and once in Mandarin, with recordings saved: the text is
//     pasted into the entry and shown on the home page, the history holds it with its recording,
//     and the recording plays from the history page into the sink.
//   - Faults on that road, each once on the same program start: the server answering 502 to the
//     stream, an append lost, the server session expired mid-recording, the model provider failing
//     in local AI mode (the home page's error strip says so), the server gone before the stop.
//     What was said always ends as pasted text or as a saved recording that a notice names.
//   - The program quit while it records, by its close button and by SIGTERM.
// After every dictation and every quit the microphone is closed and no other program's stream is
// left silenced, neither the one that played from the start nor one that began during the
// recording.
// Covered elsewhere and not repeated here: the audio of every streamed segment and the one-shot
// fallbacks in detail (recorder.test.mjs), the AI steps and the hotkey tab on this road
// (dictation.test.mjs), the local AI requests and their debug log (localAi.test.mjs), the history
// page's own checks (history.test.mjs), volumes given back on a signal without a recording
// (shell.test.mjs).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  test, runTests, assert, assertEqual, waitFor, withApp, invoke, viewableWindow, privateDisplay, saveScreenshot, appBinary,
  clickXPath, xpathText,
} from './lib/harness.mjs';
import { buildPageProbe } from './lib/pageProbe.mjs';
import { loudSpans, pactl, readSamples, speak, startOtherPlayer, streams, streamsOf } from './lib/pulseAudio.mjs';
import { loudestOnSink } from './lib/sink.mjs';
import { applySettingsAndReload, pasteTargetBinary, pillState, startPasteTarget, storeFakeProvider } from './lib/dictationRoad.mjs';
import { pressUntilDouble, watchHotkeys } from './lib/pagePress.mjs';
import { startCloudServer } from './fakes/cloudServer.mjs';
import { startFakeChatProvider } from './fakes/fake-chat-provider.mjs';

// F11 is grabbed on the whole display, and the paste goes to whoever has the focus there.
if (process.env.DISPLAY) process.env.DISPLAY = await privateDisplay();

const MAIN_TITLE = '索瓦AI';
const APPEND = '/api/v1/transcribe_stream/append';
const FINALIZE = '/api/v1/transcribe_stream/finalize';
const TRANSCRIBE = '/api/v1/transcribe';
const STREAM_LOST = '流式会话已中断，录音将在结束后整段上传';
const LLM_KEY = 'sk-e2e-product-5d21';
const recordingsDir = path.join(path.dirname(appBinary), 'recordings');

// ---- what is said
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanel-product-'));
process.on('exit', () => fs.rmSync(tmp, { recursive: true, force: true }));
const english = speak(tmp, 'english', 'Please call me back this afternoon about the report');
const mandarin = path.join(tmp, 'mandarin.wav');
execFileSync('espeak-ng', ['-v', 'cmn', '-s', '150', '-w', mandarin, '今天下午三点开会，讨论项目进度']);
// Two phrases with a pause between them, so that a segment closes while the user still speaks.
const twoPhrases = path.join(tmp, 'two-phrases.wav');
{
  const second = speak(tmp, 'second', 'The weekly numbers are ready for review');
  const pause = path.join(tmp, 'pause.wav');
  execFileSync('sox', ['-n', '-r', '22050', '-c', '1', '-b', '16', pause, 'trim', '0', '1.8']);
  execFileSync('sox', [english, pause, second, twoPhrases]);
}

// ---- the fake server's recogniser: one word per streamed segment, one text for a whole upload
const WHOLE = 'whole recording';
let segmentWord = (seq) => `part${seq}`;
const recognise = async (_audio, { seq }) => (seq === undefined ? WHOLE : segmentWord(seq));

/** The text the server answers for the segments it received, each seq once, in order. */
function streamedText(server) {
  const seqs = new Set();
  for (const r of server.requestsTo(APPEND)) if (r.status === 200) for (const seg of r.body?.segments ?? []) seqs.add(seg.seq);
  return [...seqs].sort((a, b) => a - b).map((q) => segmentWord(q)).join(' ');
}

// ---- the sound server

/** A player's stream as PulseAudio has it: {volume (%), muted}, or undefined when it has none. */
function streamOf(pid) {
  for (const block of pactl('list', 'sink-inputs').split(/\n(?=\S)/)) {
    if (Number((block.match(/application\.process\.id = "(\d+)"/) || [])[1]) !== pid) continue;
    return {
      volume: Number((block.match(/^\s*Volume:[^\n]*?(\d+)%/m) || [])[1]),
      muted: (block.match(/^\s*Mute: (\w+)/m) || [])[1] === 'yes',
    };
  }
  return undefined;
}

async function assertPlaysFreely(player, what) {
  await waitFor(`${what} at full volume and not muted (${JSON.stringify(streamOf(player.pid))})`, () => {
    const st = streamOf(player.pid);
    return st && st.volume === 100 && !st.muted;
  }, { timeout: 5000 });
}

/** Streams that record, apart from the sound server's own (the test microphone is one). */
const recordingStreams = () => streams('source-outputs').filter((x) => x.pid);

async function assertMicrophoneClosed(what) {
  await waitFor(`${what}: no program records any more (${JSON.stringify(recordingStreams())})`,
    () => recordingStreams().length === 0, { timeout: 5000 });
}

// ---- recordings

/**
 * A WAV file checked whole: the RIFF size is the file's, every chunk lies inside it, and the data
 * chunk holds whole frames. Answers {rate, channels, ms}; throws on a file that is cut short.
 */
function completeWav(file) {
  const b = fs.readFileSync(file);
  assert(b.length >= 44 && b.toString('latin1', 0, 4) === 'RIFF' && b.toString('latin1', 8, 12) === 'WAVE', `${file} is no WAV`);
  assertEqual(b.readUInt32LE(4), b.length - 8, `${file}: RIFF size against the file's`);
  let fmt = null;
  let data = null;
  for (let at = 12; at < b.length;) {
    assert(at + 8 <= b.length, `${file}: a chunk header is cut at ${at}`);
    const id = b.toString('latin1', at, at + 4);
    const size = b.readUInt32LE(at + 4);
    assert(at + 8 + size <= b.length, `${file}: chunk ${id} of ${size} bytes runs past the end`);
    if (id === 'fmt ') fmt = { channels: b.readUInt16LE(at + 10), rate: b.readUInt32LE(at + 12), bits: b.readUInt16LE(at + 22) };
    if (id === 'data') data = size;
    at += 8 + size + (size % 2);
  }
  assert(fmt && data !== null, `${file}: fmt and data chunks`);
  const frame = (fmt.channels * fmt.bits) / 8;
  assertEqual(data % frame, 0, `${file}: whole frames`);
  return { rate: fmt.rate, channels: fmt.channels, ms: (data / frame / fmt.rate) * 1000 };
}

/** The recording holds speech: loud stretches making up at least `minMs` in all. */
function assertSpeechIn(file, minMs, what) {
  const info = completeWav(file);
  const spans = loudSpans(readSamples(file));
  const loud = spans.reduce((sum, s) => sum + s.end - s.start, 0);
  assert(loud >= minMs, `${what}: ${Math.round(loud)} ms of speech in ${file} (${Math.round(info.ms)} ms long), expected ${minMs} or more`);
}

const recordingFiles = () => (fs.existsSync(recordingsDir) ? fs.readdirSync(recordingsDir) : []);

// ---- the page

// Every notice shown from now on, as [type, text], also after it has gone again.
const WATCH_NOTICES = `window.__e2eNotices = [];
  const seen = new Set();
  const take = (node) => {
    if (!(node instanceof Element)) return;
    for (const t of [node, ...node.querySelectorAll('[data-toast-id]')]) {
      const id = t.getAttribute('data-toast-id');
      if (id === null || seen.has(id)) continue;
      seen.add(id);
      window.__e2eNotices.push([t.getAttribute('data-toast-type'), (t.children[1] || t).textContent]);
    }
  };
  window.__e2eNoticeWatch?.disconnect();
  window.__e2eNoticeWatch = new MutationObserver((changes) => changes.forEach((c) => c.addedNodes.forEach(take)));
  window.__e2eNoticeWatch.observe(document.body, { childList: true, subtree: true });
  return true;`;
const notices = (s) => s.execute('return window.__e2eNotices;');

/** What the home page shows: the error strips on it and the text of its transcript box. */
const homeView = (s) => s.execute(`const page = document.querySelector('[data-testid="home-page"]');
  const box = page && page.querySelector('[data-testid="transcript-box"]');
  return {
    errors: page ? [...page.querySelectorAll('[role="alert"][data-alert-type="error"]')].filter((e) => e.getClientRects().length).map((e) => e.textContent.trim()) : [],
    transcript: box ? box.textContent : '',
  };`);

async function latestRow(s) {
  const rows = await invoke(s, 'list_transcriptions', { limit: 1 });
  assert(rows.ok, `list_transcriptions: ${rows.error}`);
  return rows.value[0];
}

/**
 * One dictation on the road: the entry has the focus, F11 twice, `speech` into the sink while a
 * second program starts playing, F11 twice. `duringSpeech` runs while the speech plays,
 * `beforeStop` just before the second double press, `outcome(target)` waits for the result once
 * the recording has stopped. Answers when the program is idle again: what `outcome` answered,
 * with `notices`, every notice shown meanwhile.
 */
async function dictate(s, { appPid, player, speech, duringSpeech, beforeStop, outcome, where }) {
  const target = await startPasteTarget();
  const late = startOtherPlayer();
  try {
    await assertPlaysFreely(player, `${where} the other program before`);
    await s.execute(WATCH_NOTICES);
    await watchHotkeys(s);

    await pressUntilDouble(s, `${where} start`);
    await waitFor(`${where} the recording`, async () => (await pillState(s)) === 'recording', { timeout: 15_000 });
    await waitFor(`${where} the other program silenced`, () => streamOf(player.pid)?.volume === 0, { timeout: 3000 });
    assertEqual(streamsOf('source-outputs', appPid).length, 1, `${where} the microphone is open`);
    await waitFor(`${where} a second program playing during the recording`, () => streamOf(late.pid), { timeout: 5000 });

    const play = spawn('paplay', ['-d', 'ci_sink', speech]);
    const played = new Promise((resolve) => play.on('exit', resolve));
    await duringSpeech?.();
    await played;
    await sleep(800);
    await beforeStop?.();

    await pressUntilDouble(s, `${where} stop`);
    await waitFor(`${where} the stop`, async () => (await pillState(s)) !== 'recording', { timeout: 10_000 });
    const result = await outcome(target);
    await waitFor(`${where} idle again`, async () => !['recording', 'transcribing'].includes(await pillState(s)), { timeout: 30_000 });

    await assertMicrophoneClosed(where);
    await assertPlaysFreely(player, `${where} the program that played from the start`);
    await assertPlaysFreely(late, `${where} the program that began during the recording`);
    return { ...result, notices: await notices(s) };
  } finally {
    late.stop();
    target.stop();
  }
}

/** The outcome of a dictation whose text is pasted: waits for `text` in the entry. */
const pasted = (text) => async (target) => {
  await target.waitForText(typeof text === 'function' ? text() : text, 45_000);
  return {};
};

const llmProbe = await buildPageProbe('__llm', {
  loadLlmConfigs: 'pipeline/llmConfig',
  setProviderConfig: 'pipeline/llmConfig',
  setActiveProvider: 'pipeline/llmConfig',
  whenLlmConfigsWritten: 'pipeline/llmConfig',
});

test('the main road in English and Mandarin, and every fault on it, end as pasted text or a named recording', async () => {
  assert(fs.existsSync(pasteTargetBinary), `paste target helper missing: ${pasteTargetBinary}`);
  const before = new Set(recordingFiles());
  const server = await startCloudServer({ recognise });
  const provider = await startFakeChatProvider({ apiKey: LLM_KEY, reply: () => ({ status: 500, body: '{"error":{"message":"upstream down"}}' }) });
  const player = startOtherPlayer();
  try {
    await waitFor('the other program playing', () => streamOf(player.pid), { timeout: 5000 });
    await withApp(async (s, { pid }) => {
      await waitFor('main window shown', () => viewableWindow(MAIN_TITLE, pid), { timeout: 15_000 });
      // A fresh install's settings, with recordings kept.
      await applySettingsAndReload(s, { saveAudioSegments: true });
      assertEqual(await invoke(s, 'clear_transcriptions', {}), { ok: true, value: null }, 'history cleared');

      // ---- the main road, in two languages
      const spoken = [
        { where: '[English]', speech: english, word: (seq) => `part${seq}` },
        { where: '[Mandarin]', speech: mandarin, word: (seq) => `第${seq}段` },
      ];
      for (const run of spoken) {
        segmentWord = run.word;
        server.clearRequests();
        let text = '';
        const got = await dictate(s, {
          appPid: pid, player, speech: run.speech, where: run.where,
          outcome: async (target) => {
            await waitFor(`${run.where} the finalize answered`, () => server.requestsTo(FINALIZE)[0]?.answeredAt, { timeout: 20_000 });
            text = streamedText(server);
            await target.waitForText(text);
            return {};
          },
        });
        assert(text.length > 0 && server.requestsTo(TRANSCRIBE).length === 0, `${run.where} streamed, no whole upload: ${text}`);
        await waitFor(`${run.where} the home page shows the text`, async () => (await homeView(s)).transcript.includes(text), { timeout: 5000 });
        assertEqual(got.notices.filter(([type]) => type !== 'success'), [], `${run.where} no notice`);
        run.text = text;
      }
      const rows = await invoke(s, 'list_transcriptions', { limit: 10 });
      assertEqual(rows.value.map((r) => r.original_text), [spoken[1].text, spoken[0].text], 'the history holds both, newest first');
      for (const [i, row] of rows.value.entries()) {
        assert(row.audio_path && fs.existsSync(row.audio_path), `row ${i} has its recording: ${row.audio_path}`);
        assertSpeechIn(row.audio_path, 1000, `the recording of row ${i}`);
      }

      // The Mandarin recording plays from the history page into the sink.
      await clickXPath(s, `//aside//button[${xpathText('转录历史')}]`);
      const card = `//*[@data-testid="transcript-card"][.//*[@data-copy="content"][contains(., ${JSON.stringify(spoken[1].text)})]]`;
      await waitFor('the Mandarin card', () => s.execute(`return !!document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;`, [card]), { timeout: 10_000 });
      await saveScreenshot(s, 'product-history');
      const loudest = await loudestOnSink(2000, () => clickXPath(s, `${card}//button[${xpathText('▶ 播放')}]`));
      assert(loudest > 0.05, `the recording reached the sink (rms ${loudest})`);
      await clickXPath(s, `//aside//button[${xpathText('主界面')}]`);
      segmentWord = (seq) => `part${seq}`;

      // ---- faults
      const faults = [
        {
          where: '[502 on the stream]',
          before: () => { server.faults.html502 = [APPEND, FINALIZE]; },
          outcome: pasted(WHOLE),
          check: async (got) => {
            assert(got.notices.some(([t, m]) => t === 'warning' && m === STREAM_LOST), `the stream loss told: ${JSON.stringify(got.notices)}`);
            assertEqual(server.requestsTo(TRANSCRIBE).map((r) => r.status), [200], 'the whole recording went up once');
            // The speech the stream saved before it broke down stays with the entry.
            const { audio_path: kept } = await latestRow(s);
            assert(kept && fs.existsSync(kept), `the entry keeps its recording: ${kept}`);
            assertSpeechIn(kept, 3000, 'the recording of the entry');
          },
          row: WHOLE,
        },
        {
          where: '[an append lost]',
          before: () => { server.faults.dropSeqOnce = [1]; },
          outcome: async (target) => {
            await waitFor('the finalize answered', () => server.requestsTo(FINALIZE)[0]?.answeredAt, { timeout: 20_000 });
            return pasted(() => streamedText(server))(target);
          },
          check: (got) => {
            const sent = server.requestsTo(APPEND).filter((r) => r.body.segments.some((x) => x.seq === 1));
            assertEqual(sent.length, 2, 'seq 1 went twice');
            assert(streamedText(server).startsWith('part1 part2'), `both phrases' segments: ${streamedText(server)}`);
            assertEqual(got.notices.filter(([t]) => t !== 'success'), [], 'no notice');
          },
          row: () => streamedText(server),
        },
        {
          where: '[session expired]',
          duringSpeech: async () => {
            await server.waitForRequest((r) => r.path === APPEND, 15_000);
            server.expireSessions();
          },
          outcome: pasted(WHOLE),
          check: (got) => {
            assert(got.notices.some(([t, m]) => t === 'warning' && m === STREAM_LOST), `the expiry told: ${JSON.stringify(got.notices)}`);
            assert(server.requestsTo(APPEND).some((r) => r.status === 410), 'the server refused an append as expired');
          },
          row: WHOLE,
        },
        {
          where: '[local AI provider failing]',
          before: async () => {
            await storeFakeProvider(s, llmProbe, LLM_KEY, provider.baseUrl);
            await applySettingsAndReload(s, { enableAIOptimize: true, aiProcessMode: 'local' });
          },
          outcome: async (target) => {
            await waitFor('the finalize answered', () => server.requestsTo(FINALIZE)[0]?.answeredAt, { timeout: 20_000 });
            return pasted(() => streamedText(server))(target);
          },
          check: async () => {
            assertEqual(provider.requests.length, 1, 'the provider was asked once');
            // The user sees the failure on the home page, above the text that was pasted.
            const home = await waitFor('the AI error strip on the home page', async () => {
              const v = await homeView(s);
              return v.errors.some((e) => e.startsWith('AI 处理失败')) && v;
            }, { timeout: 5000 });
            assert(home.transcript.includes(streamedText(server)), `the text stays shown: ${JSON.stringify(home)}`);
            await saveScreenshot(s, 'product-home-ai-failed');
            assertEqual((await latestRow(s)).optimized_text, null, 'no improved text stored');
            await applySettingsAndReload(s, { enableAIOptimize: false, aiProcessMode: 'cloud' });
          },
          row: () => streamedText(server),
        },
        {
          where: '[server gone before the stop]',
          beforeStop: () => server.stop(),
          outcome: async () => {
            const named = await waitFor('the notice naming the recording', async () =>
              (await notices(s)).find(([t, m]) => t === 'error' && /录音已保存: .+\.wav$/.test(m)), { timeout: 45_000 });
            return { file: named[1].match(/录音已保存: (.+\.wav)$/)[1] };
          },
          check: (got) => {
            assertEqual(path.dirname(got.file), recordingsDir, 'kept in the recordings folder');
            assertSpeechIn(got.file, 3000, 'the kept recording');
          },
          row: null,
        },
      ];

      for (const f of faults) {
        server.clearRequests();
        server.resetFaults();
        const rowsBefore = (await latestRow(s))?.id;
        await f.before?.();
        const got = await dictate(s, {
          appPid: pid, player, speech: twoPhrases, where: f.where, duringSpeech: f.duringSpeech, beforeStop: f.beforeStop,
          outcome: f.outcome,
        });
        await f.check(got);
        const row = await latestRow(s);
        if (f.row === null) assertEqual(row?.id, rowsBefore, `${f.where} no history row`);
        else assertEqual(row.original_text, typeof f.row === 'function' ? f.row() : f.row, `${f.where} the history row`);
        if (process.env.E2E_VERBOSE) console.log(f.where, JSON.stringify(got.notices));
      }
    }, { env: { SORVANEL_CONTROL_PLANE_URL: server.url } });
  } finally {
    player.stop();
    await provider.close();
    await server.stop().catch(() => {});
    for (const f of recordingFiles()) if (!before.has(f)) fs.rmSync(path.join(recordingsDir, f), { force: true });
  }
});

/** Waits for a process to end by itself (a zombie counts as ended); false after `ms`. */
async function endsWithin(pid, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    } catch {
      return true;
    }
    if (/\) Z /.test(stat)) return true;
    await sleep(50);
  }
  return false;
}

test('quit while recording, by the close button and by SIGTERM: sound back, no half-written recording', async () => {
  const server = await startCloudServer({ recognise });
  const player = startOtherPlayer();
  const before = new Set(recordingFiles());
  const ways = [
    { name: 'close button', quit: (s) => clickXPath(s, '//button[@title="关闭"]').catch(() => {}) },
    { name: 'SIGTERM', quit: (_s, pid) => process.kill(pid, 'SIGTERM') },
  ];
  try {
    await waitFor('the other program playing', () => streamOf(player.pid), { timeout: 5000 });
    for (const way of ways) {
      const where = `[${way.name}]`;
      const late = startOtherPlayer();
      try {
        await withApp(async (s, { pid }) => {
          await waitFor(`${where} main window shown`, () => viewableWindow(MAIN_TITLE, pid), { timeout: 15_000 });
          await applySettingsAndReload(s, { saveAudioSegments: true });
          await watchHotkeys(s);
          await pressUntilDouble(s, `${where} start`);
          await waitFor(`${where} the recording`, async () => (await pillState(s)) === 'recording', { timeout: 15_000 });
          await waitFor(`${where} the other program silenced`, () => streamOf(player.pid)?.volume === 0, { timeout: 3000 });
          await waitFor(`${where} a second program playing`, () => streamOf(late.pid), { timeout: 5000 });
          const play = spawn('paplay', ['-d', 'ci_sink', twoPhrases]);
          await server.waitForRequest((r) => r.path === APPEND, 15_000);
          await way.quit(s, pid);
          assert(await endsWithin(pid, 15_000), `${where} the program ended`);
          play.kill();
        }, { env: { SORVANEL_CONTROL_PLANE_URL: server.url } });
        await assertPlaysFreely(player, `${where} the program that played from the start`);
        await assertPlaysFreely(late, `${where} the program that began during the recording`);
        await assertMicrophoneClosed(where);
      } finally {
        late.stop();
      }
      for (const f of recordingFiles()) {
        if (before.has(f)) continue;
        assert(!f.endsWith('.tmp'), `${where} a file left half-written: ${f}`);
        completeWav(path.join(recordingsDir, f));
      }
    }
  } finally {
    player.stop();
    await server.stop().catch(() => {});
    for (const f of recordingFiles()) if (!before.has(f)) fs.rmSync(path.join(recordingsDir, f), { force: true });
  }
});

await runTests('product');

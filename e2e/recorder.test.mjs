// Dictation end to end: the real program under Xvfb with the private PulseAudio and the fake cloud
// server. The page's recorder is mounted in the main window through the driver (the window does
// not call it yet) and toggled like the hotkey would; two spoken phrases with a pause are played
// into the test sink, which the microphone hears. One program start serves every run:
//   - streamed: Ogg/Opus segments that decode and cover both phrases, the finalize's text on the page
//   - one append lost on the way: re-sent, the text still covers both phrases
//   - the finalize fails: the whole recording goes up in one piece instead
//   - the server goes away mid-recording: the recording ends up in the recordings folder, named
//     by the notice
// After every run the other program plays at full volume again and the microphone is closed.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { test, runTests, assert, assertEqual, waitFor, withApp } from './lib/harness.mjs';
import { buildPageProbe } from './lib/pageProbe.mjs';
import { loudSpans, pcmToSamples, readSamples, speak, startOtherPlayer, streamsOf } from './lib/pulseAudio.mjs';
import { startCloudServer } from './fakes/cloudServer.mjs';

const APPEND = '/api/v1/transcribe_stream/append';
const FINALIZE = '/api/v1/transcribe_stream/finalize';
const TRANSCRIBE = '/api/v1/transcribe';
const LOST_NOTICE = '流式会话已中断，录音将在结束后整段上传';

const probe = await buildPageProbe('__recorderProbe', { mountRecorder: 'test/recorderProbe' });

// ---- the spoken input: two phrases, 1.8 s apart
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanel-recorder-'));
const first = speak(tmp, 'first', 'The quick brown fox jumps over the lazy dog');
const second = speak(tmp, 'second', 'Please send the weekly report before Friday afternoon');
const speech = path.join(tmp, 'speech.wav');
const pause = path.join(tmp, 'pause.wav');
execFileSync('sox', ['-n', '-r', '22050', '-c', '1', '-b', '16', pause, 'trim', '0', '1.8']);
execFileSync('sox', [first, pause, second, speech]);
const phraseMs = [first, second].map((f) => {
  const spans = loudSpans(readSamples(f));
  return spans[spans.length - 1].end - spans[0].start;
});

/** The two phrases in audio of the recording: two loud stretches about as long as the phrases. */
function assertBothPhrases(samples, what) {
  const spans = loudSpans(samples);
  assertEqual(spans.length, 2, `loud stretches in ${what}: ${JSON.stringify(spans)}`);
  spans.forEach((s, i) => {
    const ms = s.end - s.start;
    assert(Math.abs(ms - phraseMs[i]) < 400, `phrase ${i + 1} lasts ${ms} ms in ${what}, ${phraseMs[i]} ms as spoken`);
  });
  assert(spans[1].start - spans[0].end > 1200, `the pause in ${what}: ${JSON.stringify(spans)}`);
}

/** The appended segments, each once (a re-send repeats a seq), in seq order. */
function segmentsOf(server) {
  const bySeq = new Map();
  for (const r of server.requestsTo(APPEND)) for (const s of r.body.segments) if (!bySeq.has(s.seq)) bySeq.set(s.seq, s);
  return [...bySeq.values()].sort((a, b) => a.seq - b.seq);
}

/**
 * Every segment is one Ogg/Opus stream that ffmpeg decodes to about its own length, and the
 * decoded segments, each put back at its place in the recording, hold both phrases.
 */
function assertSegmentsCoverBothPhrases(segments) {
  assert(segments.length >= 2, `segments: ${JSON.stringify(segments.map((s) => [s.seq, s.start_ms, s.end_ms]))}`);
  assertEqual(segments.map((s) => s.seq), segments.map((_, i) => i + 1), 'seqs from 1 without gaps');
  const timeline = new Float32Array(Math.max(...segments.map((s) => s.end_ms)) * 16 + 16000);
  for (const s of segments) {
    const ogg = Buffer.from(s.audio_base64, 'base64');
    assertEqual(ogg.toString('latin1', 0, 4), 'OggS', `segment ${s.seq} is an Ogg stream`);
    const pcm = execFileSync('ffmpeg', ['-v', 'error', '-i', 'pipe:0', '-f', 's16le', '-ac', '1', '-ar', '16000', 'pipe:1'], { input: ogg });
    const ms = pcm.length / 32;
    assert(Math.abs(ms - (s.end_ms - s.start_ms)) <= 60, `segment ${s.seq} decodes to ${ms} ms for ${s.start_ms}-${s.end_ms}`);
    timeline.set(pcmToSamples(pcm), s.start_ms * 16);
  }
  assertBothPhrases(timeline, 'the appended segments');
}

// ---- driving the page's recorder
const state = (s) => s.execute('return window.__recorder.state();');
const reports = (s) => s.execute('return window.__recorder.take();');

/**
 * One dictation: starts the recorder, plays the speech into the test sink, stops one second after
 * it ended, and waits for the stop to end. `whilePlaying` runs while the speech plays.
 */
async function dictate(s, { player, appPid, whilePlaying }) {
  assertEqual(player.volume(), 100, 'the other program plays at full volume before the recording');
  await s.execute('window.__recorder.take(); window.__recorder.toggle(); return true;');
  await waitFor('the recording', async () => (await state(s)).isRecording, { timeout: 10_000 });
  await waitFor('the other program muted', () => player.volume() === 0, { timeout: 3000 });
  assertEqual(streamsOf('source-outputs', appPid).length, 1, 'the microphone is open');

  const play = spawn('paplay', ['-d', 'ci_sink', speech]);
  const played = new Promise((resolve) => play.on('exit', resolve));
  await whilePlaying?.();
  await played;
  await sleep(1000);

  await s.execute('window.__recorder.toggle(); return true;');
  await waitFor('the end of the stop', async () => {
    const st = await state(s);
    return !st.isRecording && !st.isTranscribing;
  }, { timeout: 30_000, interval: 100 });
  const got = await reports(s);
  if (process.env.E2E_VERBOSE) console.log(JSON.stringify(got, null, 1));

  await waitFor('the other program at full volume again', () => player.volume() === 100, { timeout: 3000 });
  await waitFor('the microphone closed', () => streamsOf('source-outputs', appPid).length === 0, { timeout: 3000 });
  return got;
}

test('dictation through the streaming session and its fallbacks', async () => {
  const server = await startCloudServer();
  const player = startOtherPlayer();
  try {
    await waitFor('the other program playing', () => player.volume() !== undefined, { timeout: 5000 });
    await withApp(
      async (s, { pid }) => {
        await waitFor('the page rendered', () => s.execute('return !!document.querySelector(\'[data-testid="sidebar"]\')'));
        assertEqual(await s.execute(probe), true, 'probe installed');
        const mounted = await s.run('return await window.__recorderProbe.mountRecorder(args[0]);', {
          enableStreamMode: true,
          enableMicPreload: false,
          enableSoundFeedback: false,
          asrLanguage: 'en',
        });
        assert(mounted.ok, `mountRecorder: ${mounted.error}`);

        // ---- streamed
        server.clearRequests();
        let got = await dictate(s, { player, appPid: pid });
        const segments = segmentsOf(server);
        assertSegmentsCoverBothPhrases(segments);
        const finalized = server.requestsTo(FINALIZE);
        assertEqual(finalized.map((r) => [r.status, r.body.wait_missing_ms]), [[200, 3000]], 'one finalize');
        const expected = segments.map((x) => `${x.seq}:${x.end_ms - x.start_ms}ms`);
        assertEqual(got.results.length, 1, `results ${JSON.stringify(got)}`);
        const words = got.results[0].text.split(' ');
        assertEqual(words.map((w) => w.split(':')[0]), expected.map((w) => w.split(':')[0]), 'the text has every segment');
        assert(words.every((w) => /^\d+:\d+ms$/.test(w)), `every segment decoded on the server: ${got.results[0].text}`);
        assertEqual(got.notices, [], 'no notice');
        assertEqual(server.requestsTo(TRANSCRIBE).length, 0, 'no one-shot upload');

        // ---- the second segment lost on its first way: re-sent
        server.clearRequests();
        server.resetFaults();
        server.faults.dropSeqOnce = [2];
        got = await dictate(s, { player, appPid: pid });
        assertSegmentsCoverBothPhrases(segmentsOf(server));
        const sentTwice = server.requestsTo(APPEND).filter((r) => r.body.segments.some((x) => x.seq === 2));
        assertEqual(sentTwice.length, 2, 'seq 2 went twice');
        assertEqual(got.results.length, 1, `results ${JSON.stringify(got)}`);
        assertEqual(
          got.results[0].text.split(' ').map((w) => Number(w.split(':')[0])),
          segmentsOf(server).map((x) => x.seq),
          'the text has every segment, the lost one included',
        );
        assertEqual(got.notices, [], 'no notice');

        // ---- the finalize fails: the whole recording goes up in one piece
        server.clearRequests();
        server.resetFaults();
        server.faults.status = { [FINALIZE]: 500 };
        got = await dictate(s, { player, appPid: pid });
        assertEqual(got.notices, [['warning', LOST_NOTICE]], 'one notice');
        const uploads = server.requestsTo(TRANSCRIBE);
        assertEqual(uploads.map((r) => r.status), [200], 'one one-shot upload');
        assertBothPhrases(pcmToSamples(Buffer.from(uploads[0].body.audio_base64, 'base64')), 'the uploaded recording');
        assertEqual(got.results.length, 1, `results ${JSON.stringify(got)}`);
        assert(/^\d+ms$/.test(got.results[0].text), `one-shot text ${got.results[0].text}`);
        assert(Number(got.results[0].text.slice(0, -2)) > phraseMs[0] + phraseMs[1] + 1500, 'the text covers the whole recording');

        // ---- the server goes away after the first phrase was appended: the recording is kept
        server.clearRequests();
        server.resetFaults();
        got = await dictate(s, {
          player,
          appPid: pid,
          whilePlaying: async () => {
            await server.waitForRequest((r) => r.path === APPEND, 15_000);
            await server.stop();
          },
        });
        assertEqual(got.results, [], 'no result');
        const failure = got.notices.find(([type]) => type === 'error');
        assert(failure, `notices ${JSON.stringify(got.notices)}`);
        const named = failure[1].match(/^转写失败: .+，录音已保存: (.+\.wav)$/);
        assert(named, `the notice names the file: ${failure[1]}`);
        const file = named[1];
        try {
          assertEqual(path.basename(path.dirname(file)), 'recordings', `saved in the recordings folder: ${file}`);
          assertEqual(fs.readFileSync(file).toString('latin1', 0, 4), 'RIFF', 'a WAV file');
          assertBothPhrases(readSamples(file), 'the saved recording');
        } finally {
          fs.rmSync(file, { force: true });
        }
        assertEqual(got.notices[0], ['warning', LOST_NOTICE], 'the stream loss was told once, first');
        assertEqual(got.notices.length, 2, `notices ${JSON.stringify(got.notices)}`);
      },
      { env: { SORVANEL_CONTROL_PLANE_URL: server.url } },
    );
  } finally {
    player.stop();
    await server.stop().catch(() => {});
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});

await runTests('recorder');

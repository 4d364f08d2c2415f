// File transcription in the real program with the fake cloud server: speech made with espeak-ng
// and encoded by ffmpeg as an mp3 and an mp4 is dropped on the main window (the shell's drop
// event), the core extracts its audio, the server transcribes it, and the SRT and TXT exports
// are written where the user typed into the GTK save dialog; an mp4 without sound shows the
// core's no-audio text. One program start serves every check; screenshots in both interface
// languages go to build/e2e-artifacts/.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, spawnSync } from 'node:child_process';
import {
  test, runTests, assert, assertEqual, waitFor, withApp, invoke, viewableWindow, saveScreenshot, byXPath, clickXPath,
  xpathText,
} from './lib/harness.mjs';
import { startCloudServer } from './fakes/cloudServer.mjs';

const MAIN_TITLE = '索瓦AI';
const text = xpathText;
const TRANSCRIBE = '/api/v1/transcribe';

// The fake server's segments for a request that asks for timestamps: a speaker on the first only.
const SEGMENTS = [
  { text: '你好，欢迎使用', start: 0, end: 1.001, speaker: 0 },
  { text: '   ', start: 1.001, end: 1.2 },
  { text: '文件转录。', start: 1.2, end: 3723.5 },
];
const EXPECTED_SRT = '1\n00:00:00,000 --> 00:00:01,001\n[说话人1] 你好，欢迎使用\n\n2\n00:00:01,200 --> 01:02:03,500\n文件转录。\n';

/** Makes the three media files: speech as mp3, the same speech under a picture as mp4, a silent mp4. */
function makeFixtures(dir) {
  const wav = path.join(dir, 'speech.wav');
  execFileSync('espeak-ng', ['-v', 'cmn', '-s', '150', '-w', wav, '你好，欢迎使用文件转录。']);
  const ff = (...args) => execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
  const files = {
    mp3: path.join(dir, 'clip.final.mp3'),
    mp4: path.join(dir, '会议 video.mp4'),
    silent: path.join(dir, 'silent.mp4'),
  };
  ff('-i', wav, '-ac', '1', '-b:a', '32k', files.mp3);
  const seconds = (probedMs(wav) / 1000).toFixed(3);
  ff('-f', 'lavfi', '-i', `color=c=0x336699:s=160x120:r=10:d=${seconds}`, '-i', wav, '-c:v', 'libx264', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', files.mp4);
  ff('-f', 'lavfi', '-i', 'color=c=0x993366:s=160x120:r=10:d=1', '-an', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', files.silent);
  return files;
}

/** Milliseconds of audio in a media file, as ffprobe reads it. */
function probedMs(file) {
  const out = execFileSync('ffprobe', ['-v', 'quiet', '-show_entries', 'format=duration', '-of', 'csv=p=0', file], { encoding: 'utf8' });
  return Number(out.trim()) * 1000;
}

async function call(s, cmd, args) {
  const r = await invoke(s, cmd, args);
  assert(r.ok, `${cmd}: ${JSON.stringify(r)}`);
  return r.value;
}

/** Lets the shell deliver a drop of these paths on the main window, as it does for a real one. */
const dropFiles = (s, paths) =>
  call(s, 'plugin:event|emit_to', { label: 'main', event: 'window:file-drop', payload: { paths } });

// Lets transitions end and the page repaint, so that a screenshot shows what the user sees.
const settled = (s) =>
  s.run('await Promise.all(document.getAnimations().map((a) => a.finished)); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');

const pageState = (s) => s.execute(`
  const q = (id) => document.querySelector('[data-testid="' + id + '"]');
  const all = (id) => [...document.querySelectorAll('[data-testid="' + id + '"]')].map((e) => e.textContent);
  return {
    name: q('file-name') ? q('file-name').textContent : null,
    details: q('file-details') ? q('file-details').textContent : null,
    stage: q('file-progress') ? q('file-progress').getAttribute('data-stage') : null,
    error: q('file-error') ? q('file-error').textContent : null,
    result: !!q('file-result'),
    rows: all('subtitle-text'),
    times: all('subtitle-time'),
    original: q('original-text') ? q('original-text').textContent : null,
  };`);

/** Records every stage the progress card shows, and every elapsed-time text, from now on. */
const watchStages = (s) => s.execute(`
  window.__stages = []; window.__elapsed = [];
  const look = () => {
    const p = document.querySelector('[data-testid="file-progress"]');
    const stage = p && p.getAttribute('data-stage');
    if (stage && window.__stages[window.__stages.length - 1] !== stage) window.__stages.push(stage);
    const e = document.querySelector('[data-testid="file-elapsed"]');
    if (e) window.__elapsed.push(e.textContent);
  };
  if (window.__stageObserver) window.__stageObserver.disconnect();
  window.__stageObserver = new MutationObserver(look);
  window.__stageObserver.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  return true;`);

/** Drops a file, waits for its probe, starts the run and waits for its end; `whileTranscribing` runs on the way. */
async function transcribe(s, file, startLabel, whileTranscribing = null) {
  await dropFiles(s, [file]);
  await waitFor(`${path.basename(file)} chosen`, async () => (await pageState(s)).name === path.basename(file));
  await watchStages(s);
  await clickXPath(s, `//*[@data-testid="file-start"]//button[${text(startLabel)}]`);
  if (whileTranscribing) {
    await waitFor('the transcribing stage', async () => (await pageState(s)).stage === 'transcribing', { timeout: 30_000 });
    await whileTranscribing();
  }
  return waitFor('the run to end', async () => {
    const st = await pageState(s);
    return st.stage === null && (st.result || st.error) ? st : false;
  }, { timeout: 60_000 });
}

/** Answers the GTK save dialog with `file`, typed as a user would. */
async function answerSaveDialog(pid, file) {
  const w = await waitFor('the save dialog', () => viewableWindow('保存文件', pid), { timeout: 10_000 });
  spawnSync('xdotool', ['windowfocus', '--sync', w.id]);
  spawnSync('xdotool', ['key', '--clearmodifiers', 'ctrl+a']);
  spawnSync('xdotool', ['type', '--delay', '5', file]);
  spawnSync('xdotool', ['key', 'Return']);
}

/** Clicks an export button, answers the dialog and reads back the written file. */
async function exportTo(s, pid, buttonXPath, file) {
  await clickXPath(s, buttonXPath);
  await answerSaveDialog(pid, file);
  await waitFor(`${path.basename(file)} written`, () => fs.existsSync(file) && fs.statSync(file).size > 0, { timeout: 10_000 });
  return fs.readFileSync(file);
}

const scrollTo = (s, testId) =>
  s.execute(`document.querySelector('[data-testid="${testId}"]').scrollIntoView({ block: 'center' }); return true;`);

test('file transcription: mp3 and mp4 through extraction, the server and both exports; a silent mp4; both languages', async () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanel-file-'));
  const files = makeFixtures(tmp);
  const server = await startCloudServer({ segments: () => SEGMENTS });
  // Long enough that the transcribing stage is on screen for a while.
  server.faults.delayMs = { [TRANSCRIBE]: 1500 };
  try {
    await withApp(async (s, { pid }) => {
      await waitFor('main window shown', () => viewableWindow(MAIN_TITLE, pid), { timeout: 30_000 });
      await clickXPath(s, `//aside//button[${text('文件转录')}]`);
      await waitFor('the file page', () => byXPath(s, '//*[@data-testid="file-dropzone"]'), { timeout: 15_000 });
      assertEqual(await s.execute('return !!document.querySelector(\'[data-testid="ffmpeg-warning"]\')'), false, 'FFmpeg is installed');
      await settled(s);
      await saveScreenshot(s, 'file-transcribe-empty-zh-CN');

      // ---- the mp3, with timestamps (the movie scene turns them on)
      await clickXPath(s, '//*[@data-scene="movie"]');
      await waitFor('timestamps switched on by the scene', () => s.execute('return document.querySelector(\'[data-option="timestamps"] input\').checked'));
      let st = await transcribe(s, files.mp3, '开始转录', async () => {
        await scrollTo(s, 'file-progress');
        await saveScreenshot(s, 'file-transcribe-progress-zh-CN');
      });
      assertEqual(st.error, null, 'no error');
      const mp3Details = `音频 · 0:0${Math.floor(probedMs(files.mp3) / 1000)} · 0.0 MB`;
      assertEqual(st.details, mp3Details, 'the probe\'s line');
      assertEqual(await s.execute('return window.__stages'), ['extracting', 'transcribing'], 'stages shown');
      const elapsed = await s.execute('return window.__elapsed');
      assert(elapsed.length > 0 && elapsed.every((e) => /^已用时 \d+:\d\d$/.test(e)), `elapsed time: ${elapsed}`);
      assertEqual(st.rows, ['你好，欢迎使用', '文件转录。'], 'the viewer lists the fake\'s segments with text');
      assertEqual(st.times, ['00:00 → 00:01', '00:01 → 62:03'], 'their times');

      const request = server.requestsTo(TRANSCRIBE)[0];
      assertEqual(request.body.format, 'audio_ogg_opus', 'the core\'s Opus audio');
      assertEqual(request.body.options.input_source, 'file', 'input source');
      assertEqual(request.body.options.return_timestamps, true, 'timestamps asked for');
      const audio = Buffer.from(request.body.audio_base64, 'base64');
      assertEqual(audio.subarray(0, 4).toString('latin1'), 'OggS', 'an Ogg stream');

      await scrollTo(s, 'file-result');
      await settled(s);
      await saveScreenshot(s, 'file-transcribe-mp3-zh-CN');

      const srt = await exportTo(s, pid, `//*[@data-testid="subtitle-viewer"]//button[${text('导出 SRT')}]`, path.join(tmp, 'out.srt'));
      assertEqual(srt.toString('utf8'), EXPECTED_SRT, 'the SRT bytes');
      assertEqual(srt[0], 0x31, 'no byte-order mark');
      const txt = await exportTo(s, pid, `//*[@data-testid="subtitle-viewer"]//button[${text('导出 TXT')}]`, path.join(tmp, 'out-mp3.txt'));
      assertEqual(txt.toString('utf8'), '[说话人1] 你好，欢迎使用\n文件转录。', 'the TXT bytes of the segments');

      // ---- English; the file and its result come back after the reload (session state)
      await s.execute('localStorage.setItem("sorvanel_ui_locale", "en-US"); location.reload(); return true;');
      await waitFor('the English page', () => s.execute('return !!document.querySelector("aside") && document.querySelector("aside").textContent.includes("Settings");'), { timeout: 15_000 });
      await clickXPath(s, `//aside//button[${text('File Transcribe')}]`);
      st = await waitFor('the restored file', async () => {
        const x = await pageState(s);
        return x.name === 'clip.final.mp3' && x.result ? x : false;
      });
      assertEqual(st.rows, ['你好，欢迎使用', '文件转录。'], 'restored result');

      // ---- the mp4 without timestamps: the plain view, whose text is the fake's length of the audio
      await clickXPath(s, '//*[@data-scene="meeting"]');
      const before = server.requestsTo(TRANSCRIBE).length;
      st = await transcribe(s, files.mp4, 'Start Transcription');
      assertEqual(st.error, null, 'no error for the mp4');
      assert(st.details.startsWith('Video · 0:0'), `the video's line: ${st.details}`);
      assertEqual(await s.execute('return window.__stages'), ['extracting', 'transcribing'], 'stages of the mp4');
      const mp4Request = server.requestsTo(TRANSCRIBE)[before];
      assertEqual(mp4Request.body.options.return_timestamps, false, 'no timestamps for the mp4');
      const heard = Number(/^(\d+)ms$/.exec(st.original)?.[1]);
      const speechMs = probedMs(path.join(tmp, 'speech.wav'));
      assert(Math.abs(heard - speechMs) < 150, `the server heard ${st.original}, the speech lasts ${speechMs} ms`);
      await scrollTo(s, 'file-result');
      await settled(s);
      await saveScreenshot(s, 'file-transcribe-mp4-en-US');
      const mp4Txt = await exportTo(s, pid, `//*[@data-testid="plain-result"]//button[${text('📄 Export TXT')}]`, path.join(tmp, 'out-mp4.txt'));
      assertEqual(mp4Txt.toString('utf8'), st.original, 'the TXT bytes of the plain text');

      // ---- the silent mp4: the core's own text, no request to the server
      const requests = server.requestsTo(TRANSCRIBE).length;
      st = await transcribe(s, files.silent, 'Start Transcription');
      assertEqual(st.error, '该文件没有音频轨道，无法进行语音转录。\n\n请选择包含音频的文件。', 'the no-audio text');
      assertEqual(st.result, false, 'no result');
      assertEqual(server.requestsTo(TRANSCRIBE).length, requests, 'nothing sent');
      await scrollTo(s, 'file-error');
      await settled(s);
      await saveScreenshot(s, 'file-transcribe-no-audio-en-US');
    }, { env: { SORVANEL_CONTROL_PLANE_URL: server.url } });
  } finally {
    await server.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});

await runTests('fileTranscribe');

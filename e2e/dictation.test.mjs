// The product's main road in the real program, under an X server of its own with the private
// PulseAudio and the fake cloud server: another program's text entry has the focus, F11 pressed
// twice starts a recording (the start tone sounds, another program's playing stream is muted),
// speech plays into the test sink, F11 twice stops it, and the text arrives in that entry, is the
// one history row, and the other program plays at full volume again. One program start serves
// three dictations: without AI, with the server's AI step, and with local AI against a loopback
// fake chat provider. Then the hotkey tab moves the recording hotkey and keeps it when a taken
// combination is refused.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  test, runTests, assert, assertEqual, waitFor, withApp, invoke, viewableWindow, privateDisplay, saveScreenshot, identifier,
  clickXPath, xpathText,
} from './lib/harness.mjs';
import { buildPageProbe } from './lib/pageProbe.mjs';
import { speak, startOtherPlayer, streamsOf } from './lib/pulseAudio.mjs';
import {
  applySettingsAndReload, doublePress, pasteTargetBinary, pillState, recognisedText, recognisePart, startPasteTarget, storeFakeProvider,
} from './lib/dictationRoad.mjs';
import { startCloudServer } from './fakes/cloudServer.mjs';
import { startFakeChatProvider } from './fakes/fake-chat-provider.mjs';

// F11 is grabbed on the whole display, and the paste goes to whoever has the focus there.
if (process.env.DISPLAY) process.env.DISPLAY = await privateDisplay();

const MAIN_TITLE = '索瓦AI';
const FINALIZE = '/api/v1/transcribe_stream/finalize';
const LLM_KEY = 'sk-e2e-dictation-41b7';

const llmProbe = await buildPageProbe('__llm', {
  loadLlmConfigs: 'pipeline/llmConfig',
  setProviderConfig: 'pipeline/llmConfig',
  setActiveProvider: 'pipeline/llmConfig',
  whenLlmConfigsWritten: 'pipeline/llmConfig',
});

// ---- the hotkey tab
const F9 = '\uE039';
const CONTROL = '\uE009';
const ALT = '\uE00A';
const rowValue = (s) => s.execute('const v = document.querySelector(\'[data-hotkey-row="hotkey_recording"] [data-testid="hotkey-value"]\'); return v && v.textContent;');
const captured = (s) => s.execute('const c = document.querySelector(\'[data-testid="hotkey-capture"]\'); return c && c.textContent;');

/** Holds the keys down in order and lets them go in reverse, as a user presses a combination. */
async function pressKeys(s, keys) {
  const actions = [...keys.map((value) => ({ type: 'keyDown', value })), ...[...keys].reverse().map((value) => ({ type: 'keyUp', value }))];
  await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await s.cmd('DELETE', '/actions');
}

/** Lines of the program's log that contain `text`. */
function logLines(dataHome, text) {
  const dir = path.join(dataHome, identifier, 'logs');
  return fs.readdirSync(dir).flatMap((f) => fs.readFileSync(path.join(dir, f), 'utf8').split('\n')).filter((l) => l.includes(text));
}

const userMessage = (request) => request.json.messages.find((m) => m.role === 'user')?.content;

test('F11, speech, F11: the text lands in the focused entry and in the history, with and without AI', async () => {
  assert(fs.existsSync(pasteTargetBinary), `paste target helper missing: ${pasteTargetBinary}`);
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanel-dictation-'));
  const speech = speak(tmp, 'speech', 'Please call me back this afternoon about the report');
  const server = await startCloudServer({ recognise: recognisePart });
  const provider = await startFakeChatProvider({ apiKey: LLM_KEY, reply: (r) => `本地润色：${userMessage(r)}` });
  const player = startOtherPlayer();
  try {
    await waitFor('the other program playing', () => player.volume() !== undefined, { timeout: 5000 });
    await withApp(
      async (s, { pid, dataHome }) => {
        await waitFor('main window shown', () => viewableWindow(MAIN_TITLE, pid), { timeout: 15_000 });

        const runs = [
          { name: 'no AI', settings: { enableAIOptimize: false, aiProcessMode: 'cloud' }, pasted: (t) => t, optimised: () => null },
          {
            name: 'cloud AI',
            settings: { enableAIOptimize: true, aiProcessMode: 'cloud' },
            pasted: (t) => `优化(standard): ${t}`,
            optimised: (t) => `优化(standard): ${t}`,
          },
          {
            name: 'local AI',
            settings: { enableAIOptimize: true, aiProcessMode: 'local' },
            // The provider is stored as the AI service tab stores it; the reload reads it.
            before: () => storeFakeProvider(s, llmProbe, LLM_KEY, provider.baseUrl),
            pasted: (t) => `本地润色：${t}`,
            optimised: (t) => `本地润色：${t}`,
          },
        ];

        for (const run of runs) {
          const where = `[${run.name}]`;
          await run.before?.();
          await applySettingsAndReload(s, run.settings);
          assertEqual(await invoke(s, 'clear_transcriptions', {}), { ok: true, value: null }, `${where} history cleared`);
          server.clearRequests();
          const llmRequests = provider.requests.length;
          const target = await startPasteTarget();
          try {
            assertEqual(player.volume(), 100, `${where} the other program plays at full volume before`);
            // The page's capture context has an output stream from the start; the tones get their own.
            const playingBefore = new Set(streamsOf('sink-inputs', pid).map((x) => x.index));
            // Arrival times of the hotkey events at the page, for the message when a toggle is missed.
            await s.execute(`window.__e2eHotkeys = [];
              window.__SORVANEL__.listen('hotkey-triggered', () => window.__e2eHotkeys.push(Math.round(performance.now())));
              return true;`);

            // ---- start: two presses 150 ms apart
            await doublePress('F11', 150);
            await waitFor(`${where} the recording`, async () => (await pillState(s)) === 'recording', { timeout: 15_000 });
            const tone = await waitFor(`${where} the start tone's stream`, () => streamsOf('sink-inputs', pid).find((x) => !playingBefore.has(x.index)), { timeout: 3000 });
            assertEqual(tone.binary, 'WebKitWebProcess', `${where} the tone plays from the web process`);
            await waitFor(`${where} the other program muted`, () => player.volume() === 0, { timeout: 3000 });
            assertEqual(streamsOf('source-outputs', pid).length, 1, `${where} the microphone is open`);
            if (run === runs[0]) await saveScreenshot(s, 'dictation-recording');

            // ---- speech into the sink, which the microphone hears
            const play = spawn('paplay', ['-d', 'ci_sink', speech]);
            await new Promise((resolve) => play.on('exit', resolve));
            await sleep(800);

            // ---- stop: two presses again; the text arrives in the other program's entry
            await doublePress('F11', 150);
            await waitFor(`${where} the stop`, async () => (await pillState(s)) !== 'recording', { timeout: 10_000 }).catch(async (e) => {
              const atPage = await s.execute('return window.__e2eHotkeys;');
              const atCore = logLines(dataHome, '热键触发').map((l) => l.slice(11, 23));
              throw new Error(`${e.message}; hotkey events reached the page at ${atPage} ms, the core at ${atCore}`);
            });
            await server.waitForRequest((r) => r.path === FINALIZE && r.method === 'POST', 15_000);
            await waitFor(`${where} the finalize answered`, () => server.requestsTo(FINALIZE)[0]?.answeredAt, { timeout: 15_000 });
            const recognised = recognisedText(server);
            assert(/^part1( part\d+)*$/.test(recognised), `${where} recognised text ${recognised}`);
            await target.waitForText(run.pasted(recognised));

            const rows = await invoke(s, 'list_transcriptions', { limit: 10 });
            assert(rows.ok, `${where} list_transcriptions: ${rows.error}`);
            assertEqual(rows.value.map((r) => [r.original_text, r.optimized_text]), [[recognised, run.optimised(recognised)]], `${where} the one history row`);
            await waitFor(`${where} the other program at full volume again`, () => player.volume() === 100, { timeout: 5000 });
            await waitFor(`${where} back to idle`, async () => ['completed', 'ready'].includes(await pillState(s)), { timeout: 5000 });

            if (run.name === 'local AI') {
              const asked = provider.requests.slice(llmRequests);
              assertEqual(asked.map(userMessage), [recognised], `${where} one request to the chat provider, on the recognised text`);
              const start = server.requestsTo('/api/v1/transcribe_stream/start')[0];
              assertEqual(start.body.options.enable_ai_optimize, false, `${where} the server is not asked for its AI step`);
            } else {
              assertEqual(provider.requests.length, llmRequests, `${where} no chat provider request`);
            }
          } finally {
            target.stop();
          }
        }

        // ---- the hotkey tab moves the recording hotkey to F9; a refused combination keeps F9
        await clickXPath(s, `//aside//button[${xpathText('设置')}]`);
        await clickXPath(s, `//*[@data-testid="settings-tabs"]//button[${xpathText('热键设置')}]`);
        const row = '//*[@data-hotkey-row="hotkey_recording"]';
        await waitFor('the recording row', async () => (await rowValue(s)) === 'F11');
        await clickXPath(s, `${row}//button`);
        await pressKeys(s, [F9]);
        await waitFor('F9 captured', async () => (await captured(s)) === 'F9');
        await clickXPath(s, `//*[@data-testid="hotkey-dialog"]//button[${xpathText('确认')}]`);
        await waitFor('the row shows F9', async () => (await rowValue(s)) === 'F9');
        assertEqual(await invoke(s, 'is_hotkey_registered', { shortcut: 'F9' }), { ok: true, value: true }, 'F9 registered');
        assertEqual(await invoke(s, 'is_hotkey_registered', { shortcut: 'F11' }), { ok: true, value: false }, 'F11 let go');
        assertEqual(await invoke(s, 'get_setting', { key: 'hotkey_recording' }), { ok: true, value: 'F9' }, 'F9 stored');

        // Ctrl+Alt+B is taken (here by the core itself, as another program would hold it).
        assertEqual(await invoke(s, 'register_hotkey', { shortcut: 'Ctrl+Alt+B', action: 'toggle_bubble' }), { ok: true, value: null }, 'taken');
        await clickXPath(s, `${row}//button`);
        await pressKeys(s, [CONTROL, ALT, 'b']);
        await waitFor('Ctrl+Alt+B captured', async () => (await captured(s)) === 'Ctrl+Alt+B');
        await clickXPath(s, `//*[@data-testid="hotkey-dialog"]//button[${xpathText('确认')}]`);
        const notice = await waitFor('the refusal', () => s.execute('const n = document.querySelector(\'[data-testid="hotkey-dialog-notice"]\'); return n && n.textContent;'));
        assert(notice.startsWith('保存失败: 注册热键失败: '), `the refusal: ${notice}`);
        assertEqual(await invoke(s, 'is_hotkey_registered', { shortcut: 'F9' }), { ok: true, value: true }, 'F9 still registered');
        assertEqual(await rowValue(s), 'F9', 'the row keeps F9');
        await saveScreenshot(s, 'hotkey-refused');
      },
      { env: { SORVANEL_CONTROL_PLANE_URL: server.url } },
    );
  } finally {
    player.stop();
    await provider.close();
    await server.stop().catch(() => {});
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});

await runTests('dictation');

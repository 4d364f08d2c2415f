// The floating window in the real program, under an X server of its own with the private
// PulseAudio and the fake cloud server: the bubble hotkey folds the main window into the orb; a
// click on the orb's centre (as the X server delivers it, through xdotool) starts a recording and
// the orb takes its recording look, speech plays into the test sink, a second click stops it and
// the text lands in the focused entry of another program; a double-click on the rim brings the
// main window back; a position saved where no screen is comes back inside the screen. Screenshots
// of the idle and recording orb go to build/e2e-artifacts/. One program start serves all checks.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  test, runTests, assert, assertEqual, waitFor, withApp, invoke, viewableWindow, topWindows, mapState, xprop,
  saveScreenshot, repoRoot, privateDisplay,
} from './lib/harness.mjs';
import { speak, streamsOf } from './lib/pulseAudio.mjs';
import {
  pasteTargetBinary, pillState, recognisedText, recognisePart, startPasteTarget, xdotool,
} from './lib/dictationRoad.mjs';
import { startCloudServer } from './fakes/cloudServer.mjs';

// The hotkey is grabbed on the whole display, the clicks land wherever the pointer is, and the
// paste goes to whoever has the focus there.
if (process.env.DISPLAY) process.env.DISPLAY = await privateDisplay();

const MAIN_TITLE = '索瓦AI';
const BUBBLE_HOTKEY = 'ctrl+alt+b';
const FINALIZE = '/api/v1/transcribe_stream/finalize';
// The page lets a shortcut act at most every 500 ms; presses closer together are dropped.
const HOTKEY_GAP_MS = 600;
// Reads a window's alpha channel from the X server (tests/helpers/window_alpha.cpp).
const windowAlpha = process.env.WINDOW_ALPHA || path.join(repoRoot, 'build', 'tests', 'window_alpha');

const bubbleWindow = (pid) =>
  topWindows(pid).find((w) => w.width === 60 && w.height === 60 && mapState(w.id) === 'IsViewable');
// A click as a user makes it: the pointer moves there first, then the button goes down and up.
const clickAt = (x, y, repeat = 1) =>
  xdotool('mousemove', '--sync', String(x), String(y), 'click', '--repeat', String(repeat), '--delay', '80', '1');
const alphaOf = (id) => JSON.parse(execFileSync(windowAlpha, [id], { encoding: 'utf8' }));
// Drawn as a user sees it with a compositor: see-through around the orb, the orb itself opaque.
const orbOnScreen = (id) => {
  const a = alphaOf(id);
  return a.depth === 32 && a.corners.every((v) => v === 0) && a.centre > 200 && a;
};

// What the floating page shows: its state, and what the orb draws of it.
const ORB_STATE = `const orb = document.querySelector('[data-testid="orb-visual"]');
  if (!orb) return null;
  const opacity = (s) => Math.round(Number(getComputedStyle(orb.querySelector(s)).opacity) * 10) / 10;
  const anim = (s) => getComputedStyle(orb.querySelector(s)).animationName;
  return {
    recording: orb.dataset.recording,
    idleGlyph: opacity('.icon-1'),
    micGlyph: opacity('.icon-2'),
    breathing: anim('.circle-2') !== 'none',
    ripples: anim('.ripple-ring') !== 'none',
  };`;
const IDLE = { recording: 'false', idleGlyph: 0.9, micGlyph: 0, breathing: false, ripples: false };
const RECORDING = { recording: 'true', idleGlyph: 0, micGlyph: 1, breathing: true, ripples: true };

test('fold by hotkey, dictate by clicks on the orb, unfold by a double-click, positions kept on screen', async () => {
  assert(fs.existsSync(pasteTargetBinary), `paste target helper missing: ${pasteTargetBinary}`);
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanel-bubble-'));
  const speech = speak(tmp, 'speech', 'Please send the quarterly figures before Friday');
  const server = await startCloudServer({ recognise: recognisePart });
  let target;
  try {
    await withApp(async (s, { pid }) => {
      await waitFor('main window shown', () => viewableWindow(MAIN_TITLE, pid), { timeout: 15_000 });
      const mainHandle = await s.windowHandle();
      const screen = await s.execute('return [screen.availWidth, screen.availHeight];');
      const r = await invoke(s, 'register_hotkey', { shortcut: BUBBLE_HOTKEY, action: 'toggle_bubble' });
      assertEqual(r, { ok: true, value: null }, 'the bubble hotkey registered');
      let lastPress = 0;
      const pressBubbleHotkey = async () => {
        await sleep(Math.max(0, lastPress + HOTKEY_GAP_MS - Date.now()));
        xdotool('key', BUBBLE_HOTKEY);
        lastPress = Date.now();
      };

      // ---- the bubble hotkey folds: the window is created, placed at the default corner and shown
      await pressBubbleHotkey();
      const bw = await waitFor('the floating window mapped', () => bubbleWindow(pid));
      assertEqual([bw.x, bw.y], [screen[0] - 80, screen[1] - 80], 'the default place (bottom right, 20 px in)');
      await waitFor('main hidden', () => !viewableWindow(MAIN_TITLE, pid));
      const props = xprop(bw.id, '_NET_WM_STATE', '_MOTIF_WM_HINTS');
      assert(props.includes('_NET_WM_STATE_ABOVE'), `kept above: ${props}`);
      assert(props.includes('_NET_WM_STATE_SKIP_TASKBAR'), `no taskbar entry: ${props}`);
      assert(/_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0/.test(props), `undecorated: ${props}`);
      // Never an opaque square while the page loads: see-through until the orb is drawn.
      const firstLooks = [];
      await waitFor('the orb drawn on the screen', () => {
        const a = alphaOf(bw.id);
        firstLooks.push(a);
        return a.centre > 200;
      }, { interval: 10 });
      assert(firstLooks.every((a) => a.corners.every((v) => v === 0)), `see-through from the first frame: ${JSON.stringify(firstLooks)}`);
      await waitFor('see-through around the opaque orb', () => orbOnScreen(bw.id));

      const bubbleHandle = await waitFor('the floating web view', async () =>
        (await s.windowHandles()).find((h) => h !== mainHandle));
      // The driver works in the main page; these run in the floating one.
      const inBubble = async (fn) => {
        await s.switchTo(bubbleHandle);
        try {
          return await fn();
        } finally {
          await s.switchTo(mainHandle);
        }
      };
      const orbLooks = (look) => async () => {
        const now = await inBubble(() => s.execute(ORB_STATE));
        return now && Object.keys(look).every((k) => now[k] === look[k]);
      };

      const page = await inBubble(() => s.execute(`const bg = (e) => getComputedStyle(e).backgroundColor;
        return {
          title: document.title,
          backgrounds: [bg(document.documentElement), bg(document.body), bg(document.getElementById('root'))],
          body: [document.body.offsetWidth, document.body.offsetHeight],
        };`));
      assertEqual(page, { title: '\u200b', backgrounds: Array(3).fill('rgba(0, 0, 0, 0)'), body: [60, 60] },
        'a bare transparent 60 x 60 page');
      await waitFor('the idle look', orbLooks(IDLE));
      await inBubble(() => saveScreenshot(s, 'bubble-idle'));

      // ---- the user works in another program, then clicks the orb's centre: a recording starts
      target = await startPasteTarget();
      const cx = bw.x + 30;
      const cy = bw.y + 30;
      clickAt(cx, cy);
      await waitFor('the recording', async () => (await pillState(s)) === 'recording', { timeout: 15_000 });
      await waitFor('the microphone open', () => streamsOf('source-outputs', pid).length === 1, { timeout: 5000 });
      await waitFor('the recording look', orbLooks(RECORDING));
      await sleep(900); // the glyphs' fade ends and a ripple is under way
      await inBubble(() => saveScreenshot(s, 'bubble-recording'));
      assert(orbOnScreen(bw.id), 'the recording orb drawn on the screen');

      // speech into the sink, which the microphone hears
      const play = spawn('paplay', ['-d', 'ci_sink', speech]);
      await new Promise((resolve) => play.on('exit', resolve));
      await sleep(800);

      // ---- a second click stops it; the text lands in the other program's entry
      clickAt(cx, cy);
      await waitFor('the stop', async () => (await pillState(s)) !== 'recording', { timeout: 10_000 });
      await waitFor('the idle look again', orbLooks(IDLE));
      await waitFor('the microphone closed', () => streamsOf('source-outputs', pid).length === 0, { timeout: 10_000 });
      await server.waitForRequest((q) => q.path === FINALIZE && q.method === 'POST', 15_000);
      await waitFor('the finalize answered', () => server.requestsTo(FINALIZE)[0]?.answeredAt, { timeout: 15_000 });
      const recognised = recognisedText(server);
      assert(/^part1( part\d+)*$/.test(recognised), `recognised text ${recognised}`);
      await target.waitForText(recognised);
      await waitFor('back to idle', async () => ['completed', 'ready'].includes(await pillState(s)), { timeout: 10_000 });
      target.stop();
      target = undefined;

      // ---- a double-click on the rim brings main back and starts nothing
      const finalizes = server.requestsTo(FINALIZE).length;
      clickAt(bw.x + 4, bw.y + 30, 2);
      await waitFor('main shown again', () => viewableWindow(MAIN_TITLE, pid));
      await waitFor('the floating window hidden', () => !bubbleWindow(pid));
      await sleep(500);
      assert(['completed', 'ready'].includes(await pillState(s)), 'the rim double-click toggled nothing');
      assertEqual(streamsOf('source-outputs', pid).length, 0, 'the microphone stays closed');
      assertEqual(server.requestsTo(FINALIZE).length, finalizes, 'no further dictation');

      // ---- a position saved where no screen is comes back inside the screen at the next fold
      // On a loaded machine the floating page can save where its window last was (a move reported
      // late) after the check has stored its own position: store it until it stays for a second.
      const off = '{"x":5000,"y":3000}';
      const stored = async () => (await invoke(s, 'get_setting', { key: 'bubble_position' })).value;
      await waitFor('the off-screen position stored and kept', async () => {
        if ((await stored()) !== off) {
          assertEqual(await invoke(s, 'set_setting', { key: 'bubble_position', value: off }), { ok: true, value: null }, 'stored');
          return false;
        }
        await sleep(1000);
        return (await stored()) === off;
      }, { timeout: 15_000 });
      await pressBubbleHotkey();
      // The window is placed before it maps: found at all, it is where it belongs.
      const again = await waitFor('the floating window back', () => bubbleWindow(pid));
      assertEqual([again.x, again.y], [screen[0] - 60, screen[1] - 60], 'inside the screen, at its bottom-right corner');
      await waitFor('the orb drawn again', () => orbOnScreen(again.id));
      // the floating page now listens, so the move made by the fold is saved like a drag
      const saved = await waitFor('the position saved', async () => {
        const v = (await invoke(s, 'get_setting', { key: 'bubble_position' })).value;
        return v !== off && v;
      });
      const local = await s.execute("return localStorage.getItem('sorvanel_bubble_pos');");
      assertEqual([saved, local], Array(2).fill(`{"x":${screen[0] - 60},"y":${screen[1] - 60}}`), 'saved in both places');

      // ---- the hotkey unfolds again; a place on the screen is used as stored
      await pressBubbleHotkey();
      await waitFor('main shown by the hotkey', () => viewableWindow(MAIN_TITLE, pid));
      await waitFor('the floating window hidden again', () => !bubbleWindow(pid));
      await invoke(s, 'set_setting', { key: 'bubble_position', value: '{"x":300,"y":200}' });
      await pressBubbleHotkey();
      const placed = await waitFor('the floating window at the stored place', () => {
        const w = bubbleWindow(pid);
        return w && w.x === 300 && w.y === 200 && w;
      });
      await waitFor('the orb drawn there', () => orbOnScreen(placed.id));
    }, { env: { SORVANEL_CONTROL_PLANE_URL: server.url } });
  } finally {
    target?.stop();
    await server.stop().catch(() => {});
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});

await runTests('bubble');

// The floating window in the real program under Xvfb: folding the main window into the orb and
// back, clicks on the orb's centre and rim as the X server delivers them (xdotool), the orb's idle
// and recording looks (screenshots in build/e2e-artifacts/), the saved position, and a saved
// position that no screen shows any more. One program start serves all checks.
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import {
  test, runTests, assert, assertEqual, waitFor, withApp, invoke, viewableWindow, topWindows, mapState, xprop,
  saveScreenshot, repoRoot,
} from './lib/harness.mjs';
import { buildPageProbe } from './lib/pageProbe.mjs';

const MAIN_TITLE = '索瓦AI';
// Reads a window's alpha channel from the X server (tests/helpers/window_alpha.cpp).
const windowAlpha = process.env.WINDOW_ALPHA || path.join(repoRoot, 'build', 'tests', 'window_alpha');

const probe = await buildPageProbe('__bubbleProbe', { mountBubbleWindow: 'test/bubbleProbe' });

const bubbleWindow = (pid) =>
  topWindows(pid).find((w) => w.width === 60 && w.height === 60 && mapState(w.id) === 'IsViewable');
const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' });
// A click as a user makes it: the pointer moves there first, then the button goes down and up.
const clickAt = (x, y, repeat = 1) => xdotool('mousemove', '--sync', x, y, 'click', '--repeat', repeat, '--delay', 80, 1);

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

test('fold, clicks on the orb, unfold, and a saved position off the screen', async () => {
  await withApp(async (s, { pid }) => {
    await waitFor('main window shown', () => viewableWindow(MAIN_TITLE, pid));
    const mainHandle = await s.windowHandle();
    await s.execute(probe);
    assert(await s.execute('return window.__bubbleProbe.mountBubbleWindow();'), 'probe mounted');
    const screen = await s.execute('return [screen.availWidth, screen.availHeight];');
    const state = async () => (await s.run('return window.__bubble.state();')).value;

    // ---- the first fold: the window is created, placed at the default corner and shown; main goes
    let r = await s.run('await window.__bubble.fold();');
    assert(r.ok, `fold: ${r.error}`);
    await waitFor('folded', async () => (await state()).showBubble);
    assertEqual(await state(), { showBubble: true, isRecording: false, toggles: 0 }, 'folded, not recording');
    const bw = await waitFor('the floating window mapped', () => bubbleWindow(pid));
    assertEqual([bw.x, bw.y], [screen[0] - 80, screen[1] - 80], 'the default place (bottom right, 20 px in)');
    await waitFor('main hidden', () => !viewableWindow(MAIN_TITLE, pid));
    const props = xprop(bw.id, '_NET_WM_STATE', '_MOTIF_WM_HINTS');
    assert(props.includes('_NET_WM_STATE_ABOVE'), `kept above: ${props}`);
    assert(props.includes('_NET_WM_STATE_SKIP_TASKBAR'), `no taskbar entry: ${props}`);
    assert(/_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0/.test(props), `undecorated: ${props}`);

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
    const orbState = () => inBubble(() => s.execute(ORB_STATE));
    const orbLooks = (look) => async () => {
      const now = await orbState();
      return now && Object.keys(look).every((k) => now[k] === look[k]);
    };

    const page = await inBubble(() => waitFor('the orb drawn', async () => {
      const v = await s.execute(`const orb = document.querySelector('[data-testid="orb-visual"]');
        const bg = (e) => getComputedStyle(e).backgroundColor;
        return orb && {
          title: document.title,
          backgrounds: [bg(document.documentElement), bg(document.body), bg(document.getElementById('root'))],
          body: [document.body.offsetWidth, document.body.offsetHeight],
        };`);
      return v || false;
    }));
    assertEqual(page, { title: '\u200b', backgrounds: Array(3).fill('rgba(0, 0, 0, 0)'), body: [60, 60] },
      'a bare transparent 60 x 60 page');
    await waitFor('the idle look', orbLooks(IDLE));
    const alpha = JSON.parse(execFileSync(windowAlpha, [bw.id], { encoding: 'utf8' }));
    assertEqual([alpha.depth, alpha.corners], [32, [0, 0, 0, 0]], 'see-through around the orb');
    assert(alpha.centre > 200, `the orb is drawn opaque (alpha ${alpha.centre})`);
    await inBubble(() => saveScreenshot(s, 'bubble-idle'));

    // ---- a click on the centre toggles the recording; the orb takes the recording look
    const cx = bw.x + 30;
    const cy = bw.y + 30;
    clickAt(cx, cy);
    await waitFor('one toggle', async () => (await state()).toggles === 1);
    assertEqual(await state(), { showBubble: true, isRecording: true, toggles: 1 }, 'recording after one click');
    await waitFor('the recording look', orbLooks(RECORDING));
    await new Promise((done) => setTimeout(done, 900)); // the glyphs' fade ends and a ripple is under way
    await inBubble(() => saveScreenshot(s, 'bubble-recording'));

    // ---- a second click stops it
    clickAt(cx, cy);
    await waitFor('the idle look again', orbLooks(IDLE));
    assertEqual(await state(), { showBubble: true, isRecording: false, toggles: 2 }, 'stopped by the second click');

    // ---- a double-click on the rim brings main back and toggles nothing
    clickAt(bw.x + 4, bw.y + 30, 2);
    await waitFor('main shown again', () => viewableWindow(MAIN_TITLE, pid));
    await waitFor('the floating window hidden', () => !bubbleWindow(pid));
    assertEqual(await state(), { showBubble: false, isRecording: false, toggles: 2 }, 'unfolded without a toggle');

    // ---- a position saved where no screen is comes back inside the screen at the next fold
    r = await invoke(s, 'set_setting', { key: 'bubble_position', value: '{"x":5000,"y":3000}' });
    assert(r.ok, `stored: ${r.error}`);
    r = await s.run('await window.__bubble.fold();');
    assert(r.ok, `fold: ${r.error}`);
    await waitFor('folded again', async () => (await state()).showBubble);
    const again = await waitFor('the floating window back', () => bubbleWindow(pid));
    assertEqual([again.x, again.y], [screen[0] - 60, screen[1] - 60], 'inside the screen, at its bottom-right corner');
    // the floating page now listens, so the move made by the fold is saved like a drag
    const saved = await waitFor('the position saved', async () => {
      const v = (await invoke(s, 'get_setting', { key: 'bubble_position' })).value;
      return v !== '{"x":5000,"y":3000}' && v;
    });
    const local = await s.execute("return localStorage.getItem('sorvanel_bubble_pos');");
    assertEqual([saved, local], Array(2).fill(`{"x":${screen[0] - 60},"y":${screen[1] - 60}}`), 'saved in both places');

    // a stored place on the screen is used as it is
    await s.run('await window.__bubble.unfold();');
    await invoke(s, 'set_setting', { key: 'bubble_position', value: '{"x":300,"y":200}' });
    await s.run('await window.__bubble.fold();');
    await waitFor('the floating window at the stored place', () => {
      const w = bubbleWindow(pid);
      return w && w.x === 300 && w.y === 200;
    });
  });
});

await runTests('bubble');

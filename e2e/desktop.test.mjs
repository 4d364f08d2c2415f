// Desktop integration end to end: global hotkeys reaching the page, and a paste from the page
// into another program's text entry, with the real program under the test session's X server.
import fs from 'node:fs';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  test, runTests, assert, assertEqual, waitFor, withApp, invoke, viewableWindow, repoRoot, identifier, privateDisplay,
} from './lib/harness.mjs';

const MAIN_TITLE = '索瓦AI';

// Key grabs, focus and the clipboard belong to the whole display: these tests get an X server of
// their own, so that no other program on the shared one can hold F11 or take the focus.
if (process.env.DISPLAY) process.env.DISPLAY = await privateDisplay();

const pasteTarget = process.env.PASTE_TARGET || path.join(repoRoot, 'build', 'tests', 'paste_target');

function xdotool(...args) {
  const r = spawnSync('xdotool', args, { encoding: 'utf8' });
  assertEqual(r.status, 0, `xdotool ${args.join(' ')}: ${r.stderr}`);
}

function logText(home) {
  const dir = path.join(home, identifier, 'logs');
  return fs.readdirSync(dir).map((f) => fs.readFileSync(path.join(dir, f), 'utf8')).join('');
}

const LISTEN = `window.__hotkeys = [];
  window.__SORVANEL__.listen('hotkey-triggered', (e) => window.__hotkeys.push(e.payload)); return true;`;

test('the stored F11 works from the start and every press reaches the page once', async () => {
  await withApp(async (s, { pid, dataHome }) => {
    await waitFor('main window shown', () => viewableWindow(MAIN_TITLE, pid));
    await s.run(LISTEN);
    const got = async () => (await s.run('return window.__hotkeys')).value;
    const one = { action: 'toggle_recording', shortcut: 'F11' };

    xdotool('key', 'F11');
    await waitFor('first event', async () => (await got()).length >= 1).catch((e) => {
      throw new Error(`${e.message}\nprogram log:\n${logText(dataHome)}`);
    });
    await sleep(300);
    assertEqual(await got(), [one], 'one press');

    // Held: the X server repeats the key after 660 ms.
    xdotool('keydown', 'F11');
    await sleep(1300);
    xdotool('keyup', 'F11');
    await sleep(300);
    assertEqual(await got(), [one, one], 'a held key');

    // What the hotkey tab does to change it: unregister, then register the new one.
    let r = await invoke(s, 'unregister_hotkey', { shortcut: 'F11' });
    assertEqual(r, { ok: true, value: null }, 'unregister');
    xdotool('key', 'F11');
    r = await invoke(s, 'register_hotkey', { shortcut: 'Ctrl + Alt + R', action: 'toggle_bubble' });
    assertEqual(r, { ok: true, value: null }, 'register');
    r = await invoke(s, 'register_hotkey', { shortcut: 'F11', action: 'toggle_recording' });
    assertEqual(r, { ok: true, value: null }, 'register F11 again');
    r = await invoke(s, 'register_hotkey', { shortcut: 'F11', action: 'toggle_recording' });
    assert(!r.ok && r.error.startsWith('注册热键失败: '), `registered twice: ${JSON.stringify(r)}`);
    r = await invoke(s, 'register_hotkey', { shortcut: 'Ctrl+Foo', action: 'x' });
    assertEqual(r, { ok: false, error: '注册热键失败: 无法识别的按键: Foo' }, 'unknown key');
    xdotool('key', 'ctrl+alt+r');
    xdotool('key', 'F11');
    await waitFor('two more events', async () => (await got()).length >= 4);
    await sleep(300);
    assertEqual(await got(), [one, one, { action: 'toggle_bubble', shortcut: 'Ctrl+Alt+R' }, one],
      'events after re-registering');
    r = await invoke(s, 'is_hotkey_registered', { shortcut: ' Ctrl+Alt+R ' });
    assertEqual(r, { ok: true, value: true }, 'query');

    const log = logText(dataHome);
    assert(log.includes('热键已注册: F11 -> toggle_recording'), 'start-up registration in the log');
    assertEqual(log.split('system::hotkey: 热键触发: F11').length - 1, 3, 'trigger lines for F11');
  });
});

test('paste_text from the page types into the focused program and stays on the clipboard', async () => {
  assert(fs.existsSync(pasteTarget), `paste target helper missing: ${pasteTarget}`);
  await withApp(async (s, { pid }) => {
    await waitFor('main window shown', () => viewableWindow(MAIN_TITLE, pid));
    const target = spawn(pasteTarget, [], { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    target.stdout.on('data', (d) => (out += d));
    try {
      await waitFor('paste target focused', () => out.split('\n').includes('focused'));
      const r = await invoke(s, 'paste_text', { text: '你好' });
      assertEqual(r, { ok: true, value: null }, 'paste_text');
      await waitFor('text in the entry', () => out.split('\n').includes('你好'));
      const clip = spawnSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5000 });
      assertEqual(clip.stdout, '你好', 'clipboard');
      const read = await invoke(s, 'read_clipboard', {});
      assertEqual(read, { ok: true, value: '你好' }, 'read_clipboard');
    } finally {
      target.kill('SIGTERM');
    }
  });
});

await runTests('desktop');

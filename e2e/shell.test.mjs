// The desktop shell end to end: the real program under Xvfb, driven through WebKitWebDriver.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  test, runTests, assert, assertEqual, waitFor, withApp, invoke, newDataHome, startDirect, topWindows,
  mapState, xprop, viewableWindow, saveScreenshot, appBinary, appEnv, identifier, waitForExit,
} from './lib/harness.mjs';

const MAIN_TITLE = '索瓦AI';
const BUBBLE = {
  label: 'bubble', url: 'index.html?window=bubble', title: '\u200b', width: 60, height: 60,
  decorations: false, transparent: true, alwaysOnTop: true, resizable: false, shadow: false,
  skipTaskbar: true, visible: false,
};

// A loopback server for the page's fetches and foreign-origin probes (CORS open for app://).
async function withServer(fn) {
  const server = http.createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Content-Type', 'text/html; charset=utf-8');
    res.end(`<!doctype html><p id="foreign">foreign page</p><script>
      window.__tried = (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.sorvanel)
        ? 'handler visible' : 'no handler';</script>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  try {
    return await fn(`http://127.0.0.1:${server.address().port}`);
  } finally {
    server.close();
  }
}

test('the page calls greet through the bridge and gets the answer', async () => {
  await withApp(async (s, { pid }) => {
    const r = await invoke(s, 'greet', { name: '世界' });
    assert(r.ok, `greet failed: ${r.error}`);
    assert(typeof r.value === 'string' && r.value.includes('世界'), `unexpected answer ${r.value}`);
    const version = await invoke(s, 'plugin:app|version');
    assertEqual(version, { ok: true, value: '2.9.1' }, 'version query');
    const unknown = await invoke(s, 'no_such_command', {});
    assertEqual(unknown, { ok: false, error: 'Command no_such_command not found' }, 'unknown command');
    const unknownOp = await invoke(s, 'plugin:window|maximize', {});
    assertEqual(unknownOp, { ok: false, error: 'Command plugin:window|maximize not found' }, 'unknown operation');
    await waitFor('main window shown', () => viewableWindow(MAIN_TITLE, pid));
    const file = await saveScreenshot(s, 'shell-main');
    const png = fs.readFileSync(file);
    assert(png.length > 1000 && png.subarray(1, 4).toString() === 'PNG', 'screenshot is a PNG');
  });
});

test('main is 1024x768, undecorated, and mapped only after the page asked for it', async () => {
  const home = newDataHome();
  const app = startDirect(home, { env: { SORVANEL_LOG: 'info,platform::bridge=debug' } });
  try {
    let mappedAt = 0;
    await waitFor('main window mapped', () => {
      const w = topWindows(app.child.pid).find((x) => x.title === MAIN_TITLE);
      if (!w) return false;
      if (mapState(w.id) !== 'IsViewable') return false;
      mappedAt = Date.now();
      return true;
    }, { interval: 10 });
    const w = viewableWindow(MAIN_TITLE, app.child.pid);
    assertEqual([w.width, w.height], [1024, 768], 'main window size');
    const hints = xprop(w.id, '_MOTIF_WM_HINTS');
    assert(/= 0x2, 0x0/.test(hints), `main window asks for no decorations: ${hints}`);
    // The page's show request is in the log; the window cannot have been mapped before it.
    const line = await waitFor('the show request in the log',
      () => app.output().split('\n').find((l) => l.includes('调用 plugin:window|show')), { timeout: 3000 });
    const askedAt = Date.parse(line.trim().split(/\s+/)[0]);
    assert(mappedAt >= askedAt, `mapped at ${mappedAt}, before the page asked at ${askedAt}`);
  } catch (e) {
    // The program's own words on what went wrong, and the first failure rather than the exit status.
    app.child.kill('SIGTERM');
    const code = await app.exited;
    throw new Error(`${e.message}\n--- the program (exit ${code}) said:\n${app.output().slice(-4000)}`);
  }
  app.child.kill('SIGTERM');
  assertEqual(await app.exited, 0, 'exit status after SIGTERM');
});

test('a second start exits 0 within two seconds; the first shows main and hides bubble', async () => {
  const home = newDataHome();
  await withApp(async (s, { pid }) => {
    await waitFor('main window shown', () => viewableWindow(MAIN_TITLE, pid));
    let r = await invoke(s, 'plugin:window|create', BUBBLE);
    assert(r.ok, `bubble creation: ${r.error}`);
    r = await s.run(`
      const b = window.__SORVANEL__;
      await b.invoke('plugin:window|show', {label: 'bubble'});
      await b.invoke('plugin:window|hide');
      return [await b.invoke('plugin:window|is_visible'), await b.invoke('plugin:window|is_visible', {label: 'bubble'})];`);
    assertEqual(r.value, [false, true], 'main hidden, bubble shown');
    await waitFor('main unmapped', () => !viewableWindow(MAIN_TITLE, pid));

    const started = Date.now();
    const second = spawnSync(appBinary, [], { env: appEnv(home), timeout: 10000, encoding: 'utf8' });
    const took = Date.now() - started;
    assertEqual(second.status, 0, `second start exit status (${second.stderr})`);
    assert(took < 2000, `second start took ${took} ms`);

    await waitFor('main shown again', () => viewableWindow(MAIN_TITLE, pid));
    r = await s.run(`
      const b = window.__SORVANEL__;
      return [await b.invoke('plugin:window|is_visible'), await b.invoke('plugin:window|is_visible', {label: 'bubble'})];`);
    assertEqual(r.value, [true, false], 'main shown, bubble hidden');
    // Nothing of the second start reached the running instance's log folder beyond its hand-over.
    const logs = fs.readdirSync(path.join(home, identifier, 'logs'));
    assert(logs.length === 1, `log files: ${logs}`);
  }, { dataHome: home });
});

test('the bubble window is 60x60, transparent, kept above and without a taskbar entry', async () => {
  await withApp(async (s, { pid }) => {
    let r = await invoke(s, 'plugin:window|create', BUBBLE);
    assert(r.ok, `bubble creation: ${r.error}`);
    r = await invoke(s, 'plugin:window|create', BUBBLE);
    assertEqual(r, { ok: false, error: '窗口已存在: bubble' }, 'second bubble');
    r = await s.run(`
      const b = window.__SORVANEL__;
      await b.invoke('plugin:window|set_position', {label: 'bubble', x: 300, y: 200});
      await b.invoke('plugin:window|show', {label: 'bubble'});
      return [await b.invoke('plugin:window|list'), await b.invoke('plugin:window|find', {label: 'bubble'}),
              await b.invoke('plugin:window|find', {label: 'nope'}), await b.invoke('plugin:window|scale_factor')];`);
    assertEqual(r.value, [['main', 'bubble'], 'bubble', null, 1], 'window queries');
    const w = await waitFor('bubble mapped', () => topWindows(pid).find((x) => x.width === 60 && x.height === 60 && mapState(x.id) === 'IsViewable'));
    assertEqual([w.x, w.y], [300, 200], 'bubble position');
    const props = xprop(w.id, '_NET_WM_STATE', '_MOTIF_WM_HINTS');
    assert(props.includes('_NET_WM_STATE_ABOVE'), `keep above: ${props}`);
    assert(props.includes('_NET_WM_STATE_SKIP_TASKBAR'), `skip taskbar: ${props}`);
    assert(/_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0/.test(props), `undecorated: ${props}`);
    const depth = spawnSync('xwininfo', ['-id', w.id], { encoding: 'utf8' }).stdout.match(/Depth: (\d+)/)[1];
    assertEqual(depth, '32', 'bubble has an alpha channel');
    const main = await s.windowHandle();
    const bubble = (await s.windowHandles()).find((h) => h !== main);
    await s.switchTo(bubble);
    await saveScreenshot(s, 'shell-bubble');
  });
});

test('saved geometry and local storage come back at the next start; moves reach the page', async () => {
  const home = newDataHome();
  await withApp(async (s, { pid }) => {
    await waitFor('main window shown', () => viewableWindow(MAIN_TITLE, pid));
    const r = await s.run(`localStorage.setItem('sorvanel_probe', '留下');
      window.__moved = []; window.__SORVANEL__.listen('window:moved', (e) => window.__moved.push(e.payload));
      await window.__SORVANEL__.invoke('plugin:window|set_position', {x: 120, y: 40}); return true;`);
    assert(r.ok, JSON.stringify(r));
    await waitFor('main moved', () => {
      const w = viewableWindow(MAIN_TITLE, pid);
      return w && w.x === 120 && w.y === 40;
    });
    const moved = await waitFor('moved event', async () => {
      const m = (await s.run('return window.__moved')).value;
      return m.length ? m : false;
    });
    assertEqual(moved[moved.length - 1], { x: 120, y: 40 }, 'window:moved payload');
  }, { dataHome: home });
  const saved = JSON.parse(fs.readFileSync(path.join(home, identifier, '.window-state.json'), 'utf8'));
  assertEqual(saved.main, { x: 120, y: 40, width: 1024, height: 768, maximized: false, fullscreen: false }, 'saved state');
  await withApp(async (s, { pid }) => {
    const w = await waitFor('main window shown', () => viewableWindow(MAIN_TITLE, pid));
    assertEqual([w.x, w.y, w.width, w.height], [120, 40, 1024, 768], 'restored geometry');
    const stored = await s.run(`return localStorage.getItem('sorvanel_probe')`);
    assertEqual(stored.value, '留下', 'local storage kept between runs');
  }, { dataHome: home });
});

test('events reach every window or only the windows of one label', async () => {
  await withApp(async (s) => {
    const main = await s.windowHandle();
    let r = await invoke(s, 'plugin:window|create', { ...BUBBLE, visible: true });
    assert(r.ok, `bubble creation: ${r.error}`);
    const handles = await waitFor('two web views', async () => {
      const h = await s.windowHandles();
      return h.length === 2 ? h : false;
    });
    const bubble = handles.find((h) => h !== main);
    const listen = `window.__got = []; window.__SORVANEL__.listen('probe', (e) => window.__got.push(e.payload)); return true;`;
    await s.run(listen);
    await s.switchTo(bubble);
    await waitFor('bubble page loaded', async () => (await s.run('return !!window.__SORVANEL__ && window.__SORVANEL__.label')).value === 'bubble');
    await s.run(listen);
    await s.run(`await window.__SORVANEL__.emitTo('bubble', 'probe', {to: 'bubble'});
                 await window.__SORVANEL__.emit('probe', {to: 'all'}); return true;`);
    await sleep(300);
    const inBubble = (await s.run('return window.__got')).value;
    await s.switchTo(main);
    const inMain = (await s.run('return window.__got')).value;
    assertEqual(inBubble, [{ to: 'bubble' }, { to: 'all' }], 'bubble events');
    assertEqual(inMain, [{ to: 'all' }], 'main events');
  });
});

test('pages and frames of other origins cannot call commands', async () => {
  await withServer(async (foreign) => {
    await withApp(async (s) => {
      // A message without this window's secret (what a foreign frame could send) is refused.
      let r = await s.run(`return await window.webkit.messageHandlers.sorvanel.postMessage(
        JSON.stringify({cmd: 'greet', args: {name: 'x'}, token: 'guess'}));`);
      assert(r.ok && JSON.parse(r.value).error.includes('拒绝访问'), `tokenless call: ${JSON.stringify(r)}`);
      // A frame of another origin is not loaded at all.
      r = await s.run(`
        const violation = new Promise((res) => document.addEventListener('securitypolicyviolation',
          (e) => res(e.violatedDirective), {once: true}));
        const f = document.createElement('iframe'); f.src = args[0] + '/frame'; document.body.append(f);
        return await Promise.race([violation, new Promise((res) => setTimeout(() => res('no violation'), 1500))]);`, foreign);
      assert(r.ok && /frame-src|default-src|child-src/.test(r.value), `foreign frame: ${JSON.stringify(r)}`);
      // Windows can only show our own page.
      r = await invoke(s, 'plugin:window|create', { label: 'evil', url: `${foreign}/` });
      assert(!r.ok && r.error.includes('本应用'), `foreign window: ${JSON.stringify(r)}`);
      // Navigating the view away is blocked; the page stays ours.
      await s.setTimeouts({ pageLoad: 1500 });
      try {
        await s.navigate(`${foreign}/page`);
      } catch {
        /* the driver may report the refused load */
      }
      await sleep(500);
      const url = await s.url();
      assert(url.startsWith('app://localhost/'), `url after a foreign navigation: ${url}`);
      r = await s.run(`location.href = args[0] + '/script-nav'; await new Promise((res) => setTimeout(res, 500));
                       return location.href;`, foreign);
      assert(r.ok && r.value.startsWith('app://localhost/'), `script navigation: ${JSON.stringify(r)}`);
      r = await invoke(s, 'greet', { name: 'still ours' });
      assert(r.ok, 'our page still calls commands');
    });
  });
});

test('the content security policy: no inline scripts, fetch to https and loopback http only', async () => {
  await withServer(async (loopback) => {
    await withApp(async (s) => {
      const r = await s.run(`
        const seen = [];
        document.addEventListener('securitypolicyviolation', (e) => seen.push(e.violatedDirective + ' ' + e.blockedURI));
        const sc = document.createElement('script'); sc.textContent = 'window.__inline = 1'; document.body.append(sc);
        const local = await fetch(args[0] + '/x').then((x) => x.status, (e) => String(e));
        const ctl = new AbortController(); setTimeout(() => ctl.abort(), 300);
        await fetch('http://198.51.100.7/x', {signal: ctl.signal}).catch(() => {});
        await new Promise((res) => setTimeout(res, 300));
        return {inline: window.__inline || 0, local, seen};`, loopback);
      assert(r.ok, JSON.stringify(r));
      assertEqual(r.value.inline, 0, 'inline script ran');
      assertEqual(r.value.local, 200, 'loopback http fetch');
      assert(r.value.seen.some((v) => v.startsWith('script-src')), `inline script violation: ${r.value.seen}`);
      assert(r.value.seen.some((v) => v.startsWith('connect-src') && v.includes('198.51.100.7')), `http fetch violation: ${r.value.seen}`);
    });
  });
});

test('the opener opens https, mailto and tel in the system handler and nothing else', async () => {
  const home = newDataHome();
  const record = path.join(home, 'opened.txt');
  const apps = path.join(home, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  const script = path.join(home, 'fake-browser.sh');
  // The handler also notes what it inherited of the variables the program sets for its own web
  // processes: a browser started for a link must not run with them.
  const inherited = path.join(home, 'inherited.txt');
  fs.writeFileSync(script, `#!/bin/sh\necho "JSC_useJIT=\${JSC_useJIT-} WEBKIT_DISABLE_DMABUF_RENDERER=\${WEBKIT_DISABLE_DMABUF_RENDERER-}" >> "${inherited}"\necho "$1" >> "${record}"\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(apps, 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake\nExec=${script} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n`);
  fs.writeFileSync(path.join(apps, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\nx-scheme-handler/mailto=fake-browser.desktop\n');
  await withApp(async (s, { pid }) => {
    await waitFor('main window shown', () => viewableWindow(MAIN_TITLE, pid));
    for (const url of ['file:///etc/passwd', 'http://example.com/', 'javascript:alert(1)', 'https:evil', 'ftp://x/']) {
      const r = await invoke(s, 'plugin:opener|open_url', { url });
      assert(!r.ok && r.error.includes('不允许打开此地址'), `${url}: ${JSON.stringify(r)}`);
    }
    const r = await invoke(s, 'plugin:opener|open_url', { url: 'https://example.com/docs?a=1' });
    assert(r.ok, `https: ${JSON.stringify(r)}`);
    await waitFor('the handler ran', () => fs.existsSync(record) && fs.readFileSync(record, 'utf8').includes('docs'));
    // Links of the page open in the system's browser, not in our window.
    await s.run(`for (const [id, target] of [['same', ''], ['blank', '_blank']]) {
        const a = document.createElement('a'); a.id = id; a.href = 'https://example.com/' + id; a.textContent = id;
        if (target) a.target = target; document.body.append(a); }
      return true;`);
    await s.click(await s.findElement('#same'));
    await s.click(await s.findElement('#blank'));
    const lines = await waitFor('both links opened', () => {
      const l = fs.readFileSync(record, 'utf8').trim().split('\n');
      return l.length >= 3 ? l : false;
    });
    assertEqual(lines.slice().sort(), ['https://example.com/blank', 'https://example.com/docs?a=1', 'https://example.com/same'], 'opened');
    assertEqual([...new Set(fs.readFileSync(inherited, 'utf8').trim().split('\n'))],
      ['JSC_useJIT= WEBKIT_DISABLE_DMABUF_RENDERER='], 'what the started handler inherited');
    assert((await s.url()).startsWith('app://localhost/'), 'the window keeps our page');
    assertEqual((await s.windowHandles()).length, 1, 'no new window');
  }, { dataHome: home, env: { XDG_CONFIG_HOME: path.join(home, 'config') } });
});

test('secure.dat never holds an apiKey in clear, and a clear value is still read', async () => {
  const home = newDataHome();
  const file = path.join(home, identifier, 'secure.dat');
  await withApp(async (s) => {
    const r = await s.run(`
      const b = window.__SORVANEL__;
      await b.invoke('plugin:store|load', {path: 'secure.dat'});
      await b.invoke('plugin:store|set', {path: 'secure.dat', key: 'server_config',
        value: {nodeId: 'n1', apiKey: 'sk-server-SECRET-1'}});
      await b.invoke('plugin:store|set', {path: 'secure.dat', key: 'llm_configs',
        value: {openai: {baseUrl: 'https://api.example.com', apiKey: 'sk-llm-SECRET-2'}}});
      await b.invoke('plugin:store|save', {path: 'secure.dat'});
      return await b.invoke('plugin:store|get', {path: 'secure.dat', key: 'server_config'});`);
    assertEqual(r.value, { nodeId: 'n1', apiKey: 'sk-server-SECRET-1' }, 'value read back');
    const bad = await invoke(s, 'plugin:store|load', { path: '../escape.dat' });
    assert(!bad.ok, 'a path outside the folder is refused');
  }, { dataHome: home });
  const text = fs.readFileSync(file, 'utf8');
  assert(!text.includes('SECRET'), `clear api key in secure.dat:\n${text}`);
  assert(text.includes('secretbox:v1:') && text.includes('"nodeId": "n1"'), text);
  assertEqual(fs.statSync(file).mode & 0o777, 0o600, 'secure.dat mode');
  assertEqual(fs.statSync(path.join(home, identifier, 'secure.key')).mode & 0o777, 0o600, 'key file mode');

  // A value written in clear by hand is read as it stands.
  const stored = JSON.parse(text);
  stored.server_config.apiKey = 'typed-in-clear';
  fs.writeFileSync(file, JSON.stringify(stored));
  await withApp(async (s) => {
    const r = await s.run(`
      const b = window.__SORVANEL__;
      return [await b.invoke('plugin:store|get', {path: 'secure.dat', key: 'server_config'}),
              await b.invoke('plugin:store|get', {path: 'secure.dat', key: 'llm_configs'}),
              await b.invoke('plugin:store|get', {path: 'secure.dat', key: 'missing'})];`);
    assertEqual(r.value, [{ nodeId: 'n1', apiKey: 'typed-in-clear' },
      { openai: { baseUrl: 'https://api.example.com', apiKey: 'sk-llm-SECRET-2' } }, null], 'values read');
  }, { dataHome: home });
});

test('file dialogs answer the chosen path, or null when cancelled', async () => {
  const home = newDataHome();
  await withApp(async (s, { pid }) => {
    await waitFor('main window shown', () => viewableWindow(MAIN_TITLE, pid));
    const pick = async (op, args, keys) => {
      await s.execute(`window.__answer = null; window.__SORVANEL__.invoke(arguments[0], arguments[1])
        .then((v) => (window.__answer = {v}), (e) => (window.__answer = {e})); return true;`, [op, args]);
      const w = await waitFor('dialog shown', () => viewableWindow(args.title, pid));
      spawnSync('xdotool', ['windowfocus', '--sync', w.id]);
      spawnSync('xdotool', ['key', ...keys]);
      return waitFor('dialog answered', async () => s.execute('return window.__answer'));
    };
    const target = path.join(home, '导出.srt');
    let r = await pick('plugin:dialog|save', { title: '导出字幕', defaultPath: target,
      filters: [{ name: 'SRT 字幕文件', extensions: ['srt'] }] }, ['Return']);
    assertEqual(r, { v: target }, 'save dialog');
    r = await pick('plugin:dialog|open', { title: '选择文件', filters: [{ name: '音视频文件', extensions: ['mp3', 'wav'] }] },
      ['Escape']);
    assertEqual(r, { v: null }, 'cancelled open dialog');
  }, { dataHome: home });
  const logs = path.join(home, identifier, 'logs');
  const log = fs.readdirSync(logs).map((f) => fs.readFileSync(path.join(logs, f), 'utf8')).join('');
  assert(log.includes('用户选择了保存位置'), 'the chosen save path is recorded');
});

// Volume percentages of the sink-inputs of one application name, from pactl.
function volumesOf(app) {
  const text = spawnSync('pactl', ['list', 'sink-inputs'], { encoding: 'utf8' }).stdout || '';
  return text.split(/\n(?=Sink Input #)/).filter((b) => b.includes(`application.name = "${app}"`))
    .map((b) => Number((b.match(/Volume:[^\n]*?(\d+)%/) || [])[1]));
}

test('a signal ends the program with other programs\' volumes given back', async () => {
  const home = newDataHome();
  const wav = path.join(home, 'tone.wav');
  spawnSync('sox', ['-n', '-r', '16000', '-c', '1', wav, 'synth', '30', 'sine', '440']);
  const player = spawn('paplay', ['--client-name=probe-player', wav], { stdio: 'ignore' });
  try {
    await waitFor('the player plays', () => volumesOf('probe-player').length === 1);
    await withApp(async (s, { pid }) => {
      const r = await invoke(s, 'set_system_mute', { mute: true });
      assert(r.ok, `set_system_mute: ${JSON.stringify(r)}`);
      await waitFor('the player silenced', () => volumesOf('probe-player')[0] === 0);
      process.kill(pid, 'SIGTERM');
      await waitForExit(pid);
      assertEqual(volumesOf('probe-player'), [100], 'volume after SIGTERM');
    }, { dataHome: home });
  } finally {
    player.kill();
  }
});

await runTests('shell');

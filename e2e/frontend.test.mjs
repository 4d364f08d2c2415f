// The built page in the real program under Xvfb: the page boot of both windows, the frame in every
// skin and interface language (chosen by clicking, as a user would), the title-bar colour call,
// and the window icon. One program start serves all checks; screenshots go to build/e2e-artifacts/.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  test, runTests, assert, assertEqual, waitFor, withApp, invoke, viewableWindow, topWindows, mapState,
  saveScreenshot, repoRoot, identifier, clickXPath, xpathText, newDataHome,
} from './lib/harness.mjs';
import { recordWaveFrameRate, floatingOrbFrameRate, scrollFrameRate } from './lib/frames.mjs';

const MAIN_TITLE = '索瓦AI';
// Reads a window's alpha channel from the X server (tests/helpers/window_alpha.cpp).
const windowAlpha = process.env.WINDOW_ALPHA || path.join(repoRoot, 'build', 'tests', 'window_alpha');
// What the page asks for when it opens the floating window.
const BUBBLE = {
  label: 'bubble', url: 'index.html?window=bubble', title: '\u200b', width: 60, height: 60,
  decorations: false, transparent: true, alwaysOnTop: true, resizable: false, shadow: false,
  skipTaskbar: true, visible: true,
};

const SKINS = [
  { id: 'default', titlebar: { bgColor: '#f0f2f5', textColor: '#333333' } },
  { id: 'ink', titlebar: { bgColor: '#1a202c', textColor: '#e2e8f0' } },
  { id: 'azure', titlebar: { bgColor: '#e3f2fd', textColor: '#0d47a1' } },
];
// Per interface language: the button on the theme tab, and texts of the frame that must show.
const LANGUAGES = [
  { code: 'zh-CN', button: '简体中文', settings: '设置', theme: '主题管理', tabTitle: '界面主题', ready: '已就绪',
    names: { auto: '自动检测', zh: '中文', en: '英语' }, steps: ['zh', 'en', 'auto', 'zh'] },
  { code: 'en-US', button: 'English', settings: 'Settings', theme: 'Theme', tabTitle: 'Interface Theme', ready: 'Ready',
    names: { auto: 'Auto Detect', zh: 'Chinese', en: 'English' }, steps: ['en'] },
];

// ---- page helpers
const text = xpathText;
const pageState = (s) => s.execute(`return {
  skin: document.documentElement.getAttribute('data-skin'),
  loading: !!document.getElementById('initial-loading'),
  sidebar: !!document.querySelector('[data-testid="sidebar"]'),
  tabTitle: (document.querySelector('[data-testid="content"] h3') || {}).textContent || null,
  cycleText: document.querySelector('[data-testid="language-cycle"]').textContent,
  cycleFlag: (document.querySelector('[data-testid="language-cycle"] img') || {}).alt || null,
  // Every picture of the page has loaded (flags are the page's own assets).
  brokenImages: [...document.images].filter((i) => !i.complete || i.naturalWidth === 0).map((i) => i.src),
  bg: getComputedStyle(document.querySelector('[data-testid="sidebar"]')).backgroundColor,
  skinStored: localStorage.getItem('sorvanel-skin'),
  localeStored: localStorage.getItem('sorvanel_ui_locale'),
};`);

// Records what the page sends through the shell's message channel (the bridge itself is frozen;
// its channel is not), without the window's secret.
const SPY = `const channel = window.webkit.messageHandlers.sorvanel;
  const send = channel.postMessage;
  window.__sent = [];
  channel.postMessage = function (body) {
    const m = JSON.parse(body);
    window.__sent.push({ cmd: m.cmd, args: m.args });
    return send.call(this, body);
  };
  return true;`;
const sent = async (s, cmd) => (await s.execute('return window.__sent')).filter((m) => m.cmd === cmd);

function logText(home) {
  const dir = path.join(home, identifier, 'logs');
  return fs.readdirSync(dir).map((f) => fs.readFileSync(path.join(dir, f), 'utf8')).join('');
}

// The orbs' animations are measured and their frame rates printed (the target, 50 frames per
// second, is a speed figure and is judged from the printout, not asserted: other work on the
// machine can steal frames). The check only asks that they really animate: the best of up to
// three tries. Scrolling a window-high list is reported too, and only its movement checked.
async function assertSmooth(what, measure) {
  let r;
  for (let tries = 0; tries < 3; tries++) {
    const t = await measure();
    console.log(`    ${what}: ${t.fps} frames/s, longest gap ${t.longestGapMs} ms`);
    if (!r || t.fps > r.fps) r = t;
    if ('scrolledPx' in r || r.fps >= 50) break;
  }
  if ('scrolledPx' in r) {
    assert(r.scrolledPx > 100, `${what}: the list did not move (${r.scrolledPx} px)`);
    return;
  }
  assert(r.running, `${what}: the animation did not run`);
  assert(r.fps >= 10, `${what}: ${r.fps} frames/s, the animation is hardly moving`);
}

// ---- the icon as the window manager sees it
// Pixels of an 8-bit RGBA, non-interlaced PNG as 0xAARRGGBB numbers, row by row.
function pngToArgb(file) {
  const png = fs.readFileSync(file);
  let pos = 8;
  let width = 0;
  let height = 0;
  const idat = [];
  while (pos < png.length) {
    const len = png.readUInt32BE(pos);
    const type = png.toString('latin1', pos + 4, pos + 8);
    const data = png.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert(data[8] === 8 && data[9] === 6 && data[12] === 0, `${file} is not 8-bit RGBA without interlace`);
    } else if (type === 'IDAT') idat.push(data);
    pos += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= 4 ? out[y * stride + x - 4] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? out[(y - 1) * stride + x - 4] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a
        : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const predictor = [0, a, b, (a + b) >> 1, paeth][filter];
      out[y * stride + x] = (v + predictor) & 0xff;
    }
  }
  const argb = [];
  for (let i = 0; i < out.length; i += 4) argb.push(((out[i + 3] << 24) | (out[i] << 16) | (out[i + 1] << 8) | out[i + 2]) >>> 0);
  return { width, height, argb };
}

// The icons a window offers: [{width, height, argb}] from _NET_WM_ICON.
function windowIcons(id) {
  const out = execFileSync('xprop', ['-id', id, '-notype', '32c', '_NET_WM_ICON'], { encoding: 'utf8' });
  const m = out.match(/= (.*)/s);
  assert(m, `no _NET_WM_ICON on ${id}: ${out}`);
  const v = m[1].split(',').map((x) => Number(x.trim()));
  const icons = [];
  for (let i = 0; i + 2 <= v.length;) {
    const [w, h] = [v[i], v[i + 1]];
    icons.push({ width: w, height: h, argb: v.slice(i + 2, i + 2 + w * h) });
    i += 2 + w * h;
  }
  return icons;
}

// Every process started by this one or by those, whichever of its threads started them.
function descendants(pid) {
  let children = [];
  try {
    for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
      const text = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
      if (text) children.push(...text.split(/\s+/).map(Number));
    }
  } catch {}
  return children.flatMap((c) => [c, ...descendants(c)]);
}

const processName = (pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
};

test('the page boots, switches skins and languages by clicks, and windows carry the icon', async () => {
  await withApp(async (s, { pid, dataHome }) => {
    // ---- the main page: the loading block gone, the frame drawn
    const main = await waitFor('main window shown', () => viewableWindow(MAIN_TITLE, pid));
    let st = await waitFor('the page rendered', async () => {
      const v = await pageState(s);
      return !v.loading && v.sidebar ? v : false;
    });
    assertEqual([st.skin, st.skinStored, st.cycleFlag], [null, 'default', null], 'first start: default skin, auto language');
    await saveScreenshot(s, 'page-main');

    // ---- the default font preset without the families this machine lacks (the engine skips
    // them anyway, after a slow search for each size the page uses)
    const hasYaHei = execFileSync('fc-list', [':family=Microsoft YaHei', 'family'], { encoding: 'utf8' }).trim() !== '';
    const fontStack = await s.execute(`return document.documentElement.style.getPropertyValue('--font-family')`);
    assertEqual(fontStack, hasYaHei ? '"Microsoft YaHei", "微软雅黑", sans-serif' : 'sans-serif', 'the font stack in use');

    // ---- the page's web process runs its script in the interpreter (it inherits the setting)
    const webProcesses = descendants(pid).filter((p) => processName(p) === 'WebKitWebProces');
    assert(webProcesses.length > 0, 'the program has a web process');
    for (const p of webProcesses) {
      const environ = fs.readFileSync(`/proc/${p}/environ`, 'latin1').split('\0');
      assert(environ.includes('JSC_useJIT=false'), `web process ${p} runs without the script compilers`);
    }

    // ---- the window icon: the embedded 32 x 32 picture, pixel for pixel
    const expected = pngToArgb(path.join(repoRoot, 'icons', '32x32.png'));
    assertEqual([expected.width, expected.height], [32, 32], 'icons/32x32.png size');
    const icons = windowIcons(main.id);
    assertEqual(icons.map((i) => [i.width, i.height]), [[32, 32]], 'main window icon sizes');
    assert(icons[0].argb.join() === expected.argb.join(), 'main window icon differs from icons/32x32.png');
    assert(expected.argb.some((p) => p >>> 24 === 0) && expected.argb.some((p) => p >>> 24 === 255),
      'the icon has transparent and opaque pixels');

    // ---- skins and interface languages, chosen on the theme tab
    await s.execute(SPY);
    await clickXPath(s, `//aside//button[${text(LANGUAGES[0].settings)}]`);
    await clickXPath(s, `//*[@data-testid="settings-tabs"]//button[${text(LANGUAGES[0].theme)}]`);
    await waitFor('the theme tab', async () => (await pageState(s)).tabTitle === LANGUAGES[0].tabTitle);

    const backgrounds = new Set();
    let order = SKINS;
    for (const lang of LANGUAGES) {
      await clickXPath(s, `//button[@aria-pressed][${text(lang.button)}]`);
      st = await waitFor(`texts in ${lang.code}`, async () => {
        const v = await pageState(s);
        return v.tabTitle === lang.tabTitle ? v : false;
      });
      assertEqual(st.localeStored, lang.code, 'stored interface language');
      const frameText = await s.execute('return document.querySelector("[data-testid=sidebar]").innerText');
      assert(frameText.includes(lang.ready) && frameText.includes(lang.settings), `sidebar in ${lang.code}: ${frameText}`);
      // Every label of the sidebar fits inside its button.
      const spilled = await s.execute(`return [...document.querySelectorAll('aside button')]
        .filter((b) => b.scrollWidth > b.clientWidth).map((b) => b.innerText)`);
      assertEqual(spilled, [], `sidebar labels wider than their buttons in ${lang.code}`);

      // The recognition-language button in the sidebar steps auto -> zh -> en -> auto; the shots
      // show it with the Chinese flag, then with the American one.
      for (const code of lang.steps) {
        await clickXPath(s, '//*[@data-testid="language-cycle"]');
        const name = lang.names[code];
        st = await waitFor(`language cycle to ${code}`, async () => {
          const v = await pageState(s);
          return v.cycleText.includes(name) ? v : false;
        });
        assertEqual(st.cycleFlag, code === 'auto' ? null : name, `flag shown for ${code}`);
        await waitFor(`the pictures for ${code}`, async () => (await pageState(s)).brokenImages.length === 0, { timeout: 3000 });
      }

      for (const skin of order) {
        const before = (await sent(s, 'set_titlebar_color')).length;
        await s.click(await s.findElement(`[data-skin-choice="${skin.id}"]`));
        st = await waitFor(`skin ${skin.id}`, async () => {
          const v = await pageState(s);
          return v.skinStored === skin.id ? v : false;
        });
        assertEqual(st.skin, skin.id === 'default' ? null : skin.id, 'data-skin');
        const calls = await sent(s, 'set_titlebar_color');
        assertEqual(calls.slice(before), [{ cmd: 'set_titlebar_color', args: { label: 'main', ...skin.titlebar } }],
          `title-bar call for ${skin.id}`);
        backgrounds.add(st.bg);
        await sleep(300); // the tiles and buttons animate their colours for 0.2 s
        await saveScreenshot(s, `frame-${skin.id}-${lang.code}`);
      }
      order = [...order].reverse(); // the next language starts from the skin shown last
    }
    assertEqual(backgrounds.size, 3, 'each skin has its own sidebar colour');
    await assertSmooth('main window, recording orb', () => recordWaveFrameRate(s));
    await assertSmooth('main window, scrolled list', () => scrollFrameRate(s, '[data-testid="content"]'));
    // The core applied the ink colours (its own record of the call).
    assert(logText(dataHome).includes('[窗口] 标题栏颜色已设置: bg=#1a202c, text=Some("#e2e8f0")'),
      'the core logged the ink title-bar colours');

    // ---- the floating window's page, opened as the page opens it
    const r = await invoke(s, 'plugin:window|create', BUBBLE);
    assert(r.ok, `bubble creation: ${r.error}`);
    const mainHandle = await s.windowHandle();
    const handles = await waitFor('two web views', async () => {
      const h = await s.windowHandles();
      return h.length === 2 ? h : false;
    });
    await s.switchTo(handles.find((h) => h !== mainHandle));
    const bubble = await waitFor('the bubble page', async () => {
      const v = await s.execute(`return {
        url: location.href,
        bubble: !!document.querySelector('[data-testid="bubble-page"]'),
        rootChildren: document.getElementById('root').children.length,
        others: ['initial-loading'].filter((id) => document.getElementById(id))
          .concat(['sidebar', 'titlebar', 'toast-stack', 'content']
            .filter((id) => document.querySelector('[data-testid="' + id + '"]'))),
        skin: document.documentElement.getAttribute('data-skin'),
      };`);
      return v.bubble ? v : false;
    });
    assertEqual(bubble, { url: 'app://localhost/index.html?window=bubble', bubble: true, rootChildren: 1, others: [], skin: null },
      'the bubble page alone');
    await saveScreenshot(s, 'page-bubble');
    const bw = await waitFor('bubble mapped', () => topWindows(pid).find((w) => w.width === 60 && w.height === 60 && mapState(w.id) === 'IsViewable'));
    assertEqual(windowIcons(bw.id).map((i) => i.argb.join() === expected.argb.join()), [true], 'bubble window icon');

    // The floating window lets the desktop show through wherever its page draws nothing, and
    // draws the orb opaque; the orb moves smoothly meanwhile.
    let alpha;
    await assertSmooth('floating window, recording orb', async () => {
      const moving = floatingOrbFrameRate(s);
      await sleep(700);
      alpha = JSON.parse(execFileSync(windowAlpha, [bw.id], { encoding: 'utf8' }));
      return moving;
    });
    assertEqual([alpha.depth, alpha.corners], [32, [0, 0, 0, 0]], 'the floating window is see-through around the orb');
    assert(alpha.centre > 200, `the orb is drawn opaque (alpha ${alpha.centre})`);
  });
});

test('a later start shows the frame the previous start first drew, and the page renders the same in its place', async () => {
  const home = newDataHome();
  const FRAME_KEY = 'sorvanel_first_frame';
  const report = (s) => s.execute('return window.__firstFrame || null');
  const kept = (s) => waitFor('the first frame kept', () => s.execute(`return localStorage.getItem(${JSON.stringify(FRAME_KEY)}) !== null`));
  // The first start on an empty profile stores its settings with every default after its first
  // frame, so the second start's inputs differ from the first's; the third finds the second's.
  for (let start = 1; start <= 2; start++) {
    await withApp(async (s) => {
      assertEqual((await report(s)).restored, false, `start ${start} restored a frame`);
      await kept(s);
    }, { dataHome: home });
  }
  await withApp(async (s, { pid }) => {
    assertEqual(await report(s), { restored: true, matched: true }, 'the third start');
    await waitFor('main shown', () => viewableWindow(MAIN_TITLE, pid));
    // The page is live: the sidebar's language button cycles the recognition language.
    const label = () => s.execute('return document.querySelector(\'[data-testid="language-cycle"]\').innerText');
    const before = await label();
    await s.execute('document.querySelector(\'[data-testid="language-cycle"]\').click(); return 1');
    await waitFor('the language button answers', async () => (await label()) !== before);
    // The interface language changes, so the kept frame no longer fits the next start.
    await s.execute('localStorage.setItem("sorvanel_ui_locale", "en-US"); return 1');
  }, { dataHome: home });
  await withApp(async (s) => {
    assertEqual((await report(s)).restored, false, 'a start after a setting changed');
    await waitFor('the English frame', () => s.execute('return document.querySelector(\'[data-testid="sidebar"]\').innerText.includes("History")'));
  }, { dataHome: home });
  fs.rmSync(home, { recursive: true, force: true });
});

await runTests('frontend');

// Test helpers for end-to-end runs of the real program under the test session's X server: a
// tiny runner, program start (through WebKitWebDriver or directly), X window queries and
// screenshots into build/e2e-artifacts/.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { startDriver, Session } from './webdriver.mjs';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const appBinary = process.env.SORVANEL_BINARY || path.join(repoRoot, 'build', 'sorvanel');
export const artifactsDir = path.join(repoRoot, 'build', 'e2e-artifacts');
export const identifier = 'com.sorvanel.voiceinput';

// ---- runner: test(name, fn) ... then await runTests(); prints "N passed, N failed".
const tests = [];
export function test(name, fn) {
  tests.push({ name, fn });
}
export async function runTests(title) {
  if (!process.env.DISPLAY) {
    console.log(`${title}: no DISPLAY (run inside scripts/lib/session.sh)`);
    console.log('0 passed, 1 failed');
    process.exit(1);
  }
  let passed = 0;
  let failed = 0;
  const only = process.env.E2E_ONLY;
  for (const t of tests) {
    if (only && !t.name.includes(only)) continue;
    const started = Date.now();
    try {
      await t.fn();
      passed++;
      console.log(`  ok   ${t.name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed++;
      console.log(`  FAIL ${t.name}: ${e && e.stack ? e.stack : e}`);
    }
  }
  console.log(`${title}: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

export function assert(cond, message) {
  if (!cond) throw new Error(message || 'assertion failed');
}
// Objects compare without regard to key order (the driver hands objects back with sorted keys).
function canonical(v) {
  if (Array.isArray(v)) return v.map(canonical);
  if (v && typeof v === 'object') return Object.fromEntries(Object.keys(v).sort().map((k) => [k, canonical(v[k])]));
  return v;
}
export function assertEqual(actual, expected, message) {
  const a = JSON.stringify(canonical(actual));
  const e = JSON.stringify(canonical(expected));
  if (a !== e) throw new Error(`${message || 'not equal'}: got ${a}, expected ${e}`);
}

export async function waitFor(what, fn, { timeout = 10000, interval = 50 } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last && last.message ? last.message : JSON.stringify(last)})`);
}

// ---- a display of the file's own
/**
 * Starts an X server for this test file alone and answers its display name (":N"); it ends with
 * the process. Key grabs, the focus and the clipboard belong to a whole display, so tests of them
 * keep other programs on a shared display from holding a key or taking the focus.
 */
export async function privateDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  let number = '';
  await new Promise((resolve, reject) => {
    xvfb.stdio[3].on('data', (d) => {
      number += d;
      if (number.includes('\n')) resolve();
    });
    xvfb.on('exit', () => reject(new Error('Xvfb ended before it reported its display')));
  });
  process.on('exit', () => xvfb.kill('SIGTERM'));
  return `:${number.trim()}`;
}

// ---- per-test user folders
export function newDataHome() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanel-e2e-'));
}
export function appEnv(dataHome, extra = {}) {
  return { ...process.env, XDG_DATA_HOME: dataHome, NO_COLOR: '1', ...extra };
}

// Starts the program under WebKitWebDriver and hands the session to `fn`; the program ends with
// the session.
export async function withApp(fn, { dataHome = newDataHome(), env = {} } = {}) {
  const driverLog = [];
  const driver = await startDriver({ env: appEnv(dataHome, env), log: (s) => driverLog.push(s) });
  let session;
  let pid = 0;
  try {
    session = await Session.create(driver, { binary: appBinary, args: ['--automation'] });
    await session.setTimeouts({ script: 20000, pageLoad: 5000 });
    pid = childrenOf(driver.pid)[0] || 0;
    // A start may first show the frame the previous start kept, inert until the page has rendered
    // its own elements in its place: checks begin with the live page.
    await waitFor('the page rendered its own elements', () =>
      session.execute("return !document.querySelector('[data-first-frame]')"));
    return await fn(session, { dataHome, driverLog, pid });
  } catch (e) {
    // What the driver and the program said, to tell a fault of the program from one of the session.
    const said = driverLog.join('');
    console.log(process.env.E2E_VERBOSE ? said : said.slice(-4000));
    throw e;
  } finally {
    if (session) await session.delete();
    // The next test must not see this program's windows.
    if (pid) await waitForExit(pid);
    await driver.stop();
  }
}

function childrenOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

export async function waitForExit(pid, timeout = 5000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    } catch {
      return; // gone
    }
    if (/\) Z /.test(stat)) return;
    await sleep(50);
  }
  try {
    process.kill(pid, 'SIGKILL');
  } catch {
    /* gone */
  }
}

// ---- page elements by XPath
export async function byXPath(s, xpath) {
  const v = await s.cmd('POST', '/element', { using: 'xpath', value: xpath });
  return Object.values(v)[0];
}
export async function clickXPath(s, xpath) {
  await s.click(await waitFor(`element ${xpath}`, () => byXPath(s, xpath), { timeout: 5000 }));
}
// An XPath condition: the element's whole text, blanks collapsed, is `t`.
export const xpathText = (t) => `normalize-space(.)=${JSON.stringify(t)}`;

// Calls invoke() in the current page of the session: resolves to {ok, value} or {ok: false, error}.
export function invoke(session, cmd, args) {
  return session.run('return await window.__SORVANEL__.invoke(args[0], args[1]);', cmd, args);
}

// Starts the program directly (not under the driver): {child, exited: Promise<code>, output()}.
export function startDirect(dataHome, { args = [], env = {} } = {}) {
  const child = spawn(appBinary, args, { env: appEnv(dataHome, env), stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (out += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal ? `signal ${signal}` : code)));
  return { child, exited, output: () => out };
}

// ---- X windows
// Top-level windows: [{id, title, width, height, x, y}] from the root window's tree; with a pid,
// only the windows of that process.
export function topWindows(pid) {
  const text = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const found = [];
  for (const line of text.split('\n')) {
    const m = line.match(/^\s+(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/);
    if (m) found.push({ id: m[1], title: m[2], width: +m[3], height: +m[4], x: +m[5], y: +m[6] });
  }
  if (!pid) return found;
  return found.filter((w) => {
    const m = xprop(w.id, '_NET_WM_PID').match(/= (\d+)/);
    return m && Number(m[1]) === pid;
  });
}
export function mapState(id) {
  const text = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  const m = text.match(/Map State: (\w+)/);
  return m ? m[1] : 'unknown';
}
export function xprop(id, ...atoms) {
  return execFileSync('xprop', ['-id', id, ...atoms], { encoding: 'utf8' });
}
export function viewableWindow(title, pid) {
  return topWindows(pid).find((w) => w.title === title && mapState(w.id) === 'IsViewable');
}

// WebKit takes a screenshot at the page's next paint, and without compositing an idle page does
// not paint: an invisible pixel changes every frame until the screenshot is taken.
const KEEP_PAINTING = `const dot = document.createElement('div');
  dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
  document.documentElement.appendChild(dot);
  const until = Date.now() + 30000;
  let n = 0;
  window.__e2eStopPainting = () => dot.remove();
  const step = () => {
    if (!dot.isConnected) return;
    if (Date.now() > until) return dot.remove();
    dot.style.backgroundColor = ++n % 2 ? 'rgba(0, 0, 0, 0)' : 'rgba(255, 255, 255, 0)';
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
  return true;`;

export async function saveScreenshot(session, name) {
  await session.execute(KEEP_PAINTING);
  let b64;
  try {
    b64 = await session.screenshot();
  } finally {
    await session.execute('window.__e2eStopPainting && window.__e2eStopPainting(); return true;');
  }
  fs.mkdirSync(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, `${name}.png`);
  fs.writeFileSync(file, Buffer.from(b64, 'base64'));
  return file;
}

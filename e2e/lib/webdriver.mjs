// A small W3C WebDriver client over fetch, for WebKitWebDriver driving our own program.
import { spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import net from 'node:net';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

export class WebDriverError extends Error {
  constructor(status, body) {
    super(`WebDriver ${status}: ${body?.value?.error ?? ''} ${body?.value?.message ?? JSON.stringify(body)}`);
    this.status = status;
    this.body = body;
  }
}

// Starts WebKitWebDriver on a free loopback port; `env` is what the program it launches inherits.
export async function startDriver({ env = process.env, log } = {}) {
  const port = await freePort();
  const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const output = [];
  const keep = (d) => {
    output.push(d.toString());
    if (log) log(d.toString());
  };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try {
      const r = await fetch(`${base}/status`);
      if (r.ok) break;
    } catch {
      /* not listening yet */
    }
    await sleep(50);
  }
  return {
    base,
    output,
    pid: child.pid,
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await Promise.race([new Promise((r) => child.once('exit', r)), sleep(3000)]);
        if (child.exitCode === null) child.kill('SIGKILL');
      }
    },
  };
}

// No WebDriver command of ours takes long; a program that died at start-up must fail the run
// quickly instead of leaving the driver waiting for a session that never comes.
const COMMAND_TIMEOUT_MS = 60_000;

async function call(base, method, path, body) {
  const r = await fetch(base + path, {
    method,
    signal: AbortSignal.timeout(COMMAND_TIMEOUT_MS),
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await r.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    json = { value: { error: 'bad json', message: text } };
  }
  if (!r.ok) throw new WebDriverError(r.status, json);
  return json.value;
}

export class Session {
  static async create(driver, { binary, args = [] }) {
    const value = await call(driver.base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } },
      },
    });
    return new Session(driver.base, value.sessionId);
  }

  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  cmd(method, path, body) {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }

  url() {
    return this.cmd('GET', '/url');
  }
  navigate(url) {
    return this.cmd('POST', '/url', { url });
  }
  execute(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }
  executeAsync(script, args = []) {
    return this.cmd('POST', '/execute/async', { script, args });
  }
  // Runs an async function body in the page: `return await ...` works inside it.
  run(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`;
    return this.executeAsync(script, args);
  }
  async findElement(css) {
    const v = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return Object.values(v)[0];
  }
  click(elementId) {
    return this.cmd('POST', `/element/${elementId}/click`, {});
  }
  // Types into an element as the keyboard would; clear() empties a text field first.
  sendKeys(elementId, text) {
    return this.cmd('POST', `/element/${elementId}/value`, { text });
  }
  clear(elementId) {
    return this.cmd('POST', `/element/${elementId}/clear`, {});
  }
  screenshot() {
    return this.cmd('GET', '/screenshot');
  }
  windowHandles() {
    return this.cmd('GET', '/window/handles');
  }
  windowHandle() {
    return this.cmd('GET', '/window');
  }
  switchTo(handle) {
    return this.cmd('POST', '/window', { handle });
  }
  setTimeouts(t) {
    return this.cmd('POST', '/timeouts', t);
  }
  async delete() {
    try {
      await call(this.base, 'DELETE', `/session/${this.id}`);
    } catch {
      /* the program may already be gone */
    }
  }
}

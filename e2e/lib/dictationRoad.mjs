// The dictation road as a user walks it, for the end-to-end check and the benchmark: another
// program's text entry has the focus, F11 is double-pressed, speech plays into the test sink, F11
// is double-pressed again, and the text arrives in that entry.
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { assert, assertEqual, repoRoot, waitFor } from './harness.mjs';

export const pasteTargetBinary = process.env.PASTE_TARGET || path.join(repoRoot, 'build', 'tests', 'paste_target');
export const APP_SETTINGS_KEY = 'sorvanel_app_settings';

export function xdotool(...args) {
  const r = spawnSync('xdotool', args, { encoding: 'utf8' });
  assertEqual(r.status, 0, `xdotool ${args.join(' ')}: ${r.stderr}`);
}

/**
 * Two presses of the key `gapMs` apart, as a user double-presses it; answers when the second was
 * sent. One xdotool run spaces them, so starting a process does not stretch the gap.
 */
export function doublePress(key = 'F11', gapMs = 150) {
  xdotool('key', '--delay', String(gapMs), key, key);
  return Date.now();
}

/**
 * Another program with one text entry that takes the keyboard focus. Every change of the entry's
 * text is one line of its output, so `waitForText` sees what a paste put there.
 */
export async function startPasteTarget() {
  const child = spawn(pasteTargetBinary, [], { stdio: ['ignore', 'pipe', 'ignore'] });
  const lines = [];
  const arrivals = [];
  let partial = '';
  child.stdout.on('data', (d) => {
    partial += d;
    const parts = partial.split('\n');
    partial = parts.pop();
    for (const line of parts) {
      lines.push(line);
      arrivals.push(Date.now());
    }
  });
  await waitFor('the entry focused', () => lines.includes('focused'), { timeout: 10_000 });
  return {
    lines,
    /** The epoch ms at which the entry first held exactly `text`. */
    async waitForText(text, timeout = 30_000) {
      await waitFor(`"${text}" in the entry (entry: ${JSON.stringify(lines.slice(-1))})`, () => lines.includes(text), { timeout, interval: 10 });
      return arrivals[lines.indexOf(text)];
    },
    stop: () => child.kill('SIGTERM'),
  };
}

/**
 * One dictation by the hotkey with the page in front, as the pickers and style checks need it: F11
 * twice, `wav` played into the microphone, F11 twice, and the result shown. Answers the options
 * of the dictation's stream start request to the fake server.
 */
export async function dictateByHotkey(s, server, wav) {
  const from = server.requests.length;
  const answered = (p) => server.requests.slice(from).find((r) => r.method === 'POST' && r.path === p && r.status !== undefined);
  doublePress('F11', 120);
  const start = await waitFor('the stream start', () => answered('/api/v1/transcribe_stream/start'), { timeout: 15_000 });
  await waitFor('recording', async () => (await pillState(s)) === 'recording');
  const play = spawn('paplay', ['-d', 'ci_sink', wav]);
  await new Promise((resolve) => play.on('exit', resolve));
  doublePress('F11', 120);
  const finalize = await waitFor('the finalize answered', () => answered('/api/v1/transcribe_stream/finalize'), { timeout: 20_000 });
  assertEqual(finalize.status, 200, 'finalize status');
  await waitFor('the result shown', async () => (await pillState(s)) === 'completed', { timeout: 15_000 });
  return start.body.options;
}

/**
 * Stores a custom language-model provider at `baseUrl` as the AI service tab stores it, through
 * the page probe `probe` that installs `window.__llm` (the llmConfig module); a reload reads it.
 */
export async function storeFakeProvider(s, probe, apiKey, baseUrl) {
  assertEqual(await s.execute(probe), true, 'probe installed');
  const r = await s.run(`const ai = window.__llm;
    await ai.loadLlmConfigs();
    ai.setProviderConfig('custom', { apiKey: args[0], baseUrl: args[1], modelId: 'fake-model' });
    ai.setActiveProvider({ providerId: 'custom', regionId: 'aggregator' });
    await ai.whenLlmConfigsWritten();
    return true;`, apiKey, baseUrl);
  assert(r.ok, `provider: ${r.error}`);
}

/** The status pill's state: "ready", "recording", "transcribing", "completed" ... */
export const pillState = (s) =>
  s.execute('const p = document.querySelector(\'[data-testid="status-pill"]\'); return p ? p.getAttribute("data-state") : null;');

/**
 * Stores page settings over the current ones and reloads the page, as a restart would: the
 * settings are read when the page starts. Answers once the reloaded page has drawn its frame.
 */
export async function applySettingsAndReload(s, settings) {
  await s.execute(`const key = arguments[0];
    let stored = {};
    try { stored = JSON.parse(localStorage.getItem(key) || '{}'); } catch {}
    localStorage.setItem(key, JSON.stringify({ ...stored, ...arguments[1] }));
    return true;`, [APP_SETTINGS_KEY, settings]);
  await s.cmd('POST', '/refresh', {});
  await waitFor('the page drawn again', () => s.execute('return !!document.querySelector(\'[data-testid="sidebar"]\')'), { timeout: 15_000 });
}

/** The text the fake server answers for the segments it received: "part1 part2 ...". */
export function recognisedText(server) {
  const seqs = new Set();
  for (const r of server.requestsTo('/api/v1/transcribe_stream/append')) for (const seg of r.body?.segments ?? []) seqs.add(seg.seq);
  return [...seqs].sort((a, b) => a - b).map((q) => `part${q}`).join(' ');
}

/** The fake server's recogniser for `recognisedText`: instant, one word per segment. */
export const recognisePart = async (_audio, { seq }) => `part${seq ?? 1}`;

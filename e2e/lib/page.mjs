// Small helpers shared by the end-to-end files that drive the page: a command that must succeed,
// a recording's sound, and a wait for the page to come to rest before a screenshot.
import { assert, invoke } from './harness.mjs';

/** Runs a command in the page and answers its value; a rejection fails the test. */
export async function call(s, cmd, args) {
  const r = await invoke(s, cmd, args);
  assert(r.ok, `${cmd}: ${JSON.stringify(r)}`);
  return r.value;
}

/** One second of a 440 Hz tone at half scale: 16 kHz mono 16-bit PCM, as the recorder saves it. */
export function tonePcmBase64() {
  const pcm = Buffer.alloc(16000 * 2);
  for (let i = 0; i < 16000; i++) pcm.writeInt16LE(Math.round(16000 * Math.sin((2 * Math.PI * 440 * i) / 16000)), i * 2);
  return pcm.toString('base64');
}

/** Lets transitions end and the page repaint, so that a screenshot shows what the user sees. */
export const settled = (s) =>
  s.run('await Promise.all(document.getAnimations().map((a) => a.finished)); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');

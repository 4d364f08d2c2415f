// A double press of the recording hotkey as the page judges it. The page times the two presses by
// when their events reach it; on a loaded machine they can reach it closer than a double press
// allows (taken as one press delivered twice) or further apart, and a user would simply press
// again. These helpers see the arrival times and press again only then.
import { setTimeout as sleep } from 'node:timers/promises';
import { waitFor } from './harness.mjs';
import { doublePress } from './dictationRoad.mjs';

// The page's window for a double press (frontend/shell/hotkey/useHotkey.ts).
const DUPLICATE_MS = 50;
const DOUBLE_PRESS_MS = 300;

/** Records when each hotkey event reaches the page; again after every reload. */
export const watchHotkeys = (s) =>
  s.execute(`if (!window.__e2eHotkeys) {
      window.__e2eHotkeys = [];
      window.__SORVANEL__.listen('hotkey-triggered', () => window.__e2eHotkeys.push(performance.now()));
    }
    return true;`);

/**
 * F11 twice; again (up to three times in all) when the page saw the two presses outside its
 * double-press window. Answers the gaps the page saw, in ms.
 */
export async function pressUntilDouble(s, where) {
  const gaps = [];
  for (let attempt = 1; attempt <= 3; attempt++) {
    const before = await s.execute('return window.__e2eHotkeys.length;');
    doublePress('F11', 150);
    const seen = await waitFor(`${where} both presses at the page`, async () => {
      const all = await s.execute('return window.__e2eHotkeys;');
      return all.length >= before + 2 ? all.slice(before, before + 2) : false;
    }, { timeout: 15_000 });
    const gap = seen[1] - seen[0];
    gaps.push(Math.round(gap));
    if (gap >= DUPLICATE_MS && gap <= DOUBLE_PRESS_MS) return gaps;
    await sleep(DOUBLE_PRESS_MS + 100); // so the next press does not pair with this one
  }
  throw new Error(`${where} the page never saw a double press: gaps ${gaps} ms`);
}

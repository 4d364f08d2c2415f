// The main window's first frame, kept from one start to the next.
//
// The page's script takes a few hundred milliseconds to load and render the home page, while a
// document that already holds its elements paints in tens. So the main window's first commit is
// kept in local storage (its elements, the style rules the components inserted and the document
// element's attributes), and the next start puts that copy into the document from a small script
// inlined in index.html: the window shows at once, and React replaces the copy with the same
// elements when it commits. The copy is inert (a click on it would be lost) and is only used when
// everything the first render reads is as it was: the same build, the same stored entries, the
// same shell configuration and languages. (The window's size is not among them: nothing renders
// by it, the copy is laid out afresh, and a maximised window has another size once shown.) This
// file has no imports, as the inlined script is built from it alone.

/** The local-storage entry that holds the copy. */
export const FIRST_FRAME_STORAGE_KEY = 'sorvanel_first_frame';

/** The attribute of the element that wraps a restored copy until React replaces it. */
export const RESTORED_COPY_ATTRIBUTE = 'data-first-frame';

/** The attribute of the style element that holds a restored copy's component rules. */
export const RESTORED_RULES_ATTRIBUTE = 'data-first-frame-rules';

/**
 * Stored entries that change while the program runs without changing the main window's first
 * frame: the copy itself, the floating window's place and the speech regions' dated cache.
 */
const ENTRIES_OUTSIDE_KEY = new Set([FIRST_FRAME_STORAGE_KEY, 'sorvanel_bubble_pos', 'sorvanel_regions_cache']);

export interface FirstFrame {
  /** What the frame was rendered from (see `firstFrameKey`). */
  key: string;
  /** The root element's inner HTML. */
  html: string;
  /** The rules the components had inserted into their style element. */
  rules: string[];
  /** The document element's attributes. */
  attributes: [string, string][];
}

/** Where the first frame's inputs are read from; the page's own window outside tests. */
export interface FrameInputs {
  storage: Pick<Storage, 'length' | 'key' | 'getItem'>;
  /** The page's build, as index.html names it. */
  build: string | null;
  /** What the shell injected for the page. */
  shellConfig: unknown;
  languages: readonly string[];
}

export function pageInputs(win: Window = window): FrameInputs {
  return {
    storage: win.localStorage,
    build: win.document.querySelector('meta[name="page-build"]')?.getAttribute('content') ?? null,
    shellConfig: win.__SORVANEL__?.config ?? null,
    languages: win.navigator.languages ?? [],
  };
}

/**
 * Everything the first render reads, as one text: two starts with the same key render the same
 * first frame. Null when the page's build is not named (a development server).
 */
export function firstFrameKey(inputs: FrameInputs): string | null {
  if (!inputs.build) return null;
  const entries: [string, string | null][] = [];
  for (let i = 0; i < inputs.storage.length; i++) {
    const name = inputs.storage.key(i);
    if (name !== null && !ENTRIES_OUTSIDE_KEY.has(name)) entries.push([name, inputs.storage.getItem(name)]);
  }
  entries.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  return JSON.stringify([inputs.build, inputs.shellConfig, inputs.languages, entries]);
}

function isFirstFrame(v: unknown): v is FirstFrame {
  if (typeof v !== 'object' || v === null) return false;
  const f = v as Record<string, unknown>;
  return (
    typeof f.key === 'string' &&
    typeof f.html === 'string' &&
    Array.isArray(f.rules) &&
    f.rules.every((r) => typeof r === 'string') &&
    Array.isArray(f.attributes) &&
    f.attributes.every((a) => Array.isArray(a) && a.length === 2 && typeof a[0] === 'string' && typeof a[1] === 'string')
  );
}

/** The component rules of the document: those styled-components inserted into its style element. */
function componentRules(doc: Document): string[] {
  const sheet = doc.querySelector<HTMLStyleElement>('style[data-styled]')?.sheet;
  if (!sheet) return [];
  return Array.from(sheet.cssRules, (r) => r.cssText);
}

/** The main window's frame as it stands, with the key it was rendered from. */
export function captureFirstFrame(doc: Document, key: string): FirstFrame | null {
  const root = doc.getElementById('root');
  if (!root || root.querySelector(`[${RESTORED_COPY_ATTRIBUTE}]`)) return null;
  return {
    key,
    html: root.innerHTML,
    rules: componentRules(doc),
    attributes: Array.from(doc.documentElement.attributes, (a): [string, string] => [a.name, a.value]),
  };
}

/** Stores the frame for the next start; a full or refused storage keeps no copy. */
export function saveFirstFrame(storage: Pick<Storage, 'setItem' | 'removeItem'>, frame: FirstFrame): void {
  try {
    storage.setItem(FIRST_FRAME_STORAGE_KEY, JSON.stringify(frame));
  } catch {
    try {
      storage.removeItem(FIRST_FRAME_STORAGE_KEY);
    } catch {
      // nothing kept either way
    }
  }
}

/** The kept frame as stored, whatever it was rendered from; null when none or not readable. */
function readStoredFrame(storage: FrameInputs['storage']): FirstFrame | null {
  try {
    const stored: unknown = JSON.parse(storage.getItem(FIRST_FRAME_STORAGE_KEY) ?? 'null');
    return isFirstFrame(stored) ? stored : null;
  } catch {
    return null;
  }
}

/** The stored frame when it was rendered from the same inputs as this start's first render. */
export function storedFirstFrame(inputs: FrameInputs): FirstFrame | null {
  const key = firstFrameKey(inputs);
  if (key === null) return null;
  const stored = readStoredFrame(inputs.storage);
  return stored?.key === key ? stored : null;
}

/**
 * Puts a stored frame into the document: the document element's attributes, the component rules
 * in a style element of their own and the elements, inert, in place of the loading placeholder.
 * The wrapper takes no part in the layout.
 */
export function putFirstFrame(doc: Document, frame: FirstFrame): boolean {
  const root = doc.getElementById('root');
  if (!root) return false;
  for (const [name, value] of frame.attributes) doc.documentElement.setAttribute(name, value);
  const style = doc.createElement('style');
  style.setAttribute(RESTORED_RULES_ATTRIBUTE, '');
  style.textContent = frame.rules.join('\n');
  doc.head.appendChild(style);
  const copy = doc.createElement('div');
  copy.setAttribute(RESTORED_COPY_ATTRIBUTE, '');
  copy.setAttribute('inert', '');
  copy.style.display = 'contents';
  copy.innerHTML = frame.html;
  root.replaceChildren(copy);
  return true;
}

/** Removes what `putFirstFrame` added once the page has rendered its own elements. */
export function dropRestoredFrame(doc: Document): void {
  doc.querySelectorAll(`style[${RESTORED_RULES_ATTRIBUTE}], [${RESTORED_COPY_ATTRIBUTE}]`).forEach((e) => e.remove());
}

/** What a start did with the stored frame, for the page's diagnostics and its checks. */
export interface FirstFrameReport {
  restored: boolean;
  /** Whether the page's own first commit matched the restored copy (null until it has rendered). */
  matched: boolean | null;
}

declare global {
  interface Window {
    __firstFrame?: FirstFrameReport;
  }
}

/**
 * In the main window, on a start (not a reload, where the window is already shown): puts the
 * stored frame in place when it fits and asks the shell to show the window from the next
 * animation frame. True when the copy is in place.
 */
export function restoreAtStart(win: Window = window): boolean {
  try {
    const bridge = win.__SORVANEL__;
    if (!bridge || bridge.label !== 'main') return false;
    const navigation = win.performance.getEntriesByType?.('navigation')[0] as PerformanceNavigationTiming | undefined;
    if (navigation?.type === 'reload') return false;
    const frame = storedFirstFrame(pageInputs(win));
    if (!frame || !putFirstFrame(win.document, frame)) return false;
    win.__firstFrame = { restored: true, matched: null };
    // The first message through the shell's channel takes some 10 ms longer than any later one
    // (each side sets up its part on first use): a question asked now, while the copy is laid
    // out, lets the show request below reach the shell at once.
    bridge.invoke('plugin:window|is_visible', { label: 'main' }).catch(() => {
      // only the channel's set-up was wanted
    });
    win.requestAnimationFrame(() => {
      bridge.invoke('plugin:window|show', { label: 'main' }).catch(() => {
        // the page asks again once it has rendered
      });
    });
    return true;
  } catch {
    // any fault leaves the usual start
    return false;
  }
}

/** Adds the page's own script, named by index.html, to the document. */
export function loadPageScript(doc: Document): void {
  const src = doc.querySelector('meta[name="page-script"]')?.getAttribute('content');
  if (!src) return;
  const script = doc.createElement('script');
  script.type = 'module';
  script.crossOrigin = '';
  script.src = src;
  doc.head.appendChild(script);
}

/**
 * Run by the script inlined in index.html, after the root element: restores the kept frame, then
 * loads the page's own script. After a restore the script is asked for once that frame has been
 * drawn: its answer arrives through the shell in a hundred small pieces, each a task on the page's
 * thread, which held the first frame back by 20-30 ms.
 */
export function startPage(win: Window = window): void {
  let restored = false;
  try {
    restored = restoreAtStart(win);
  } finally {
    if (restored) win.requestAnimationFrame(() => win.setTimeout(() => loadPageScript(win.document), 0));
    else loadPageScript(win.document);
  }
}

/**
 * Called in the main window from the animation frame that first paints the page's own elements
 * (what the window shows first): drops a restored copy's rules (React's commit has replaced its
 * elements), records whether the copy matched, and keeps this frame for the next start. The frame
 * is read now and stored in a later task.
 */
export function keepFirstFrame(win: Window = window): void {
  try {
    const key = firstFrameKey(pageInputs(win));
    const restored = win.document.querySelector(`style[${RESTORED_RULES_ATTRIBUTE}]`) !== null;
    dropRestoredFrame(win.document);
    if (key === null) return;
    const frame = captureFirstFrame(win.document, key);
    if (!frame) return;
    const previous = restored ? readStoredFrame(win.localStorage) : null;
    win.__firstFrame = { restored, matched: previous?.key === key ? sameFrame(previous, frame) : null };
    win.setTimeout(() => saveFirstFrame(win.localStorage, frame), 0);
  } catch {
    // the next start renders as usual
  }
}

function sameFrame(a: FirstFrame, b: FirstFrame): boolean {
  return (
    a.html === b.html &&
    a.rules.join('\n') === b.rules.join('\n') &&
    JSON.stringify(a.attributes) === JSON.stringify(b.attributes)
  );
}

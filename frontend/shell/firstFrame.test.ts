import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  FIRST_FRAME_STORAGE_KEY,
  captureFirstFrame,
  firstFrameKey,
  keepFirstFrame,
  pageInputs,
  restoreAtStart,
  startPage,
  storedFirstFrame,
  type FrameInputs,
} from './firstFrame';
import { installFakeBridge } from '../test/fakeBridge';
import { BUBBLE_POSITION_STORAGE_KEY } from './bubble/bubblePosition';
import { REGIONS_CACHE_KEY } from '../pipeline/regionService';

const HOME = '<div class="page" style="display: flex;"><button type="button" title="关闭">✕</button><p>已就绪</p></div>';

function memoryStorage(entries: Record<string, string>): FrameInputs['storage'] {
  const names = Object.keys(entries);
  return { length: names.length, key: (i) => names[i] ?? null, getItem: (k) => entries[k] ?? null };
}

function inputs(over: Partial<FrameInputs> = {}): FrameInputs {
  return {
    storage: memoryStorage({ sorvanel_app_settings: '{"fontPreset":"yahei"}', 'sorvanel-skin': 'ink' }),
    build: 'b1',
    shellConfig: { environmentControlPlaneUrl: null },
    languages: ['zh-CN'],
    ...over,
  };
}

/** The document as index.html leaves it: the build named, the loading placeholder in the root. */
function freshDocument(build = 'b1') {
  document.head.innerHTML = `<meta name="page-build" content="${build}"><meta name="page-script" content="/assets/page.js">`;
  document.body.innerHTML = '<div id="root"><div id="initial-loading">加载中...</div></div>';
  for (const a of Array.from(document.documentElement.attributes)) document.documentElement.removeAttribute(a.name);
}

/** The page's first commit: its elements, its component rules and the attributes on the document. */
function renderHome(html = HOME) {
  document.getElementById('root')!.innerHTML = html;
  const style = document.createElement('style');
  style.setAttribute('data-styled', 'active');
  document.head.appendChild(style);
  style.sheet!.insertRule('.page { color: red; }');
  document.documentElement.setAttribute('data-skin', 'ink');
  document.documentElement.style.setProperty('--font-family', 'sans-serif');
}

/** A previous start that rendered the home page and kept it. */
function keptByPreviousStart() {
  freshDocument();
  installFakeBridge();
  renderHome();
  keepFirstFrame();
  vi.runAllTimers();
  expect(window.localStorage.getItem(FIRST_FRAME_STORAGE_KEY)).not.toBeNull();
  freshDocument();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => setTimeout(() => cb(0), 16) as unknown as number);
});
afterEach(() => {
  vi.useRealTimers();
  document.head.innerHTML = '';
  document.body.innerHTML = '';
  delete window.__firstFrame;
});

describe('the first frame key', () => {
  it('is the same for the same inputs in any storage order, and null without a named build', () => {
    const a = inputs({ storage: memoryStorage({ x: '1', y: '2' }) });
    const b = inputs({ storage: memoryStorage({ y: '2', x: '1' }) });
    expect(firstFrameKey(a)).toBe(firstFrameKey(b));
    expect(firstFrameKey(inputs({ build: null }))).toBeNull();
  });

  it.each<[string, Partial<FrameInputs>]>([
    ['another build', { build: 'b2' }],
    ['a changed setting', { storage: memoryStorage({ sorvanel_app_settings: '{"fontPreset":"songti"}', 'sorvanel-skin': 'ink' }) }],
    ['a new entry', { storage: memoryStorage({ sorvanel_app_settings: '{"fontPreset":"yahei"}', 'sorvanel-skin': 'ink', sorvanel_ui_locale: 'en-US' }) }],
    ['another shell configuration', { shellConfig: { environmentControlPlaneUrl: 'http://127.0.0.1:9' } }],
    ['other languages', { languages: ['en-US'] }],
  ])('changes with %s', (_what, change) => {
    expect(firstFrameKey(inputs(change))).not.toBe(firstFrameKey(inputs()));
  });

  it('leaves out the copy itself, the floating window place and the dated regions cache', () => {
    const base = { sorvanel_app_settings: '{}' };
    const extra = { ...base, [FIRST_FRAME_STORAGE_KEY]: '{}', [BUBBLE_POSITION_STORAGE_KEY]: '{"x":1}', [REGIONS_CACHE_KEY]: '{"cachedAt":5}' };
    expect(firstFrameKey(inputs({ storage: memoryStorage(extra) }))).toBe(firstFrameKey(inputs({ storage: memoryStorage(base) })));
  });
});

describe('restoring the kept frame at start', () => {
  it('puts the previous first commit in place, inert, with its rules and attributes, and shows the window from the next frame', () => {
    keptByPreviousStart();
    const bridge = installFakeBridge();

    expect(restoreAtStart()).toBe(true);
    const copy = document.querySelector('#root > [data-first-frame]') as HTMLElement;
    expect(copy.innerHTML).toBe(HOME);
    expect(copy.hasAttribute('inert')).toBe(true);
    expect(copy.style.display).toBe('contents');
    expect(document.querySelector('style[data-first-frame-rules]')!.textContent).toContain('.page');
    expect(document.documentElement.getAttribute('data-skin')).toBe('ink');
    expect(document.documentElement.style.getPropertyValue('--font-family')).toBe('sans-serif');
    expect(window.__firstFrame).toEqual({ restored: true, matched: null });

    expect(bridge.callsOf('plugin:window|is_visible')).toEqual([{ label: 'main' }]);
    expect(bridge.callsOf('plugin:window|show')).toEqual([]);
    vi.advanceTimersByTime(16);
    expect(bridge.callsOf('plugin:window|show')).toEqual([{ label: 'main' }]);
  });

  it.each<[string, () => void]>([
    ['nothing was kept', () => window.localStorage.clear()],
    ['a setting changed since', () => window.localStorage.setItem('sorvanel-skin', 'azure')],
    ['the build changed since', () => freshDocument('b2')],
    ['the kept entry is not JSON', () => window.localStorage.setItem(FIRST_FRAME_STORAGE_KEY, '{broken')],
    ['the kept entry has the wrong shape', () => window.localStorage.setItem(FIRST_FRAME_STORAGE_KEY, '{"key":1}')],
  ])('renders as usual when %s', (_what, change) => {
    keptByPreviousStart();
    change();
    const bridge = installFakeBridge();
    expect(restoreAtStart()).toBe(false);
    expect(document.getElementById('initial-loading')).not.toBeNull();
    vi.runAllTimers();
    expect(bridge.callsOf('plugin:window|show')).toEqual([]);
  });

  it('leaves the floating window, a page outside the shell and a reload alone', () => {
    keptByPreviousStart();
    installFakeBridge({}, { label: 'bubble' });
    expect(restoreAtStart()).toBe(false);
    delete window.__SORVANEL__;
    expect(restoreAtStart()).toBe(false);
    installFakeBridge();
    vi.spyOn(performance, 'getEntriesByType').mockReturnValue([{ type: 'reload' } as PerformanceNavigationTiming]);
    expect(restoreAtStart()).toBe(false);
    expect(document.querySelector('[data-first-frame]')).toBeNull();
  });
});

describe('keeping the first frame', () => {
  it('records that the page matched the copy, drops the copy rules and keeps the new frame', () => {
    keptByPreviousStart();
    installFakeBridge();
    restoreAtStart();
    // React's commit replaces the root's children with its own elements.
    renderHome();

    keepFirstFrame();
    expect(document.querySelector('style[data-first-frame-rules]')).toBeNull();
    expect(window.__firstFrame).toEqual({ restored: true, matched: true });
    window.localStorage.removeItem(FIRST_FRAME_STORAGE_KEY);
    vi.runAllTimers();
    expect(storedFirstFrame(pageInputs())?.html).toBe(HOME);
  });

  it('records a mismatch when the page rendered something else than the copy', () => {
    keptByPreviousStart();
    installFakeBridge();
    restoreAtStart();
    renderHome('<p>另一个页面</p>');
    keepFirstFrame();
    expect(window.__firstFrame).toEqual({ restored: true, matched: false });
  });

  it('keeps nothing while the copy is still in the root, and nothing without a named build', () => {
    keptByPreviousStart();
    installFakeBridge();
    restoreAtStart();
    expect(captureFirstFrame(document, 'k')).toBeNull();

    window.localStorage.clear();
    freshDocument();
    document.head.innerHTML = '';
    renderHome();
    keepFirstFrame();
    vi.runAllTimers();
    expect(window.localStorage.getItem(FIRST_FRAME_STORAGE_KEY)).toBeNull();
  });

  it('keeps no copy when storage refuses it', () => {
    freshDocument();
    installFakeBridge();
    renderHome();
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    keepFirstFrame();
    expect(() => vi.runAllTimers()).not.toThrow();
    setItem.mockRestore();
    expect(window.localStorage.getItem(FIRST_FRAME_STORAGE_KEY)).toBeNull();
  });
});

describe('starting the page', () => {
  const pageScripts = () => Array.from(document.querySelectorAll('script[type="module"]'), (s) => s.getAttribute('src'));

  it('loads the page script at once when nothing is restored', () => {
    freshDocument();
    installFakeBridge();
    startPage();
    expect(pageScripts()).toEqual(['/assets/page.js']);
  });

  it('after a restore, loads the page script only once the kept frame has been drawn', () => {
    keptByPreviousStart();
    installFakeBridge();
    startPage();
    expect(document.querySelector('[data-first-frame]')).not.toBeNull();
    expect(pageScripts()).toEqual([]);
    vi.runAllTimers();
    expect(pageScripts()).toEqual(['/assets/page.js']);
  });

  it('still loads the page script when the restore fails', () => {
    keptByPreviousStart();
    installFakeBridge();
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    startPage();
    expect(document.querySelector('[data-first-frame]')).toBeNull();
    expect(pageScripts()).toEqual(['/assets/page.js']);
  });
});

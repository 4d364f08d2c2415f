import { invoke, listen, type UnlistenFn } from './core';
import { injectedBridge, isInShell, SHELL_OPS, SHELL_EVENTS } from './native';
import type { ShellOperation } from './commands';

export interface PhysicalPosition {
  x: number;
  y: number;
}

/** Options of a window the page creates (the floating window). */
export interface WindowOptions {
  url: string;
  width: number;
  height: number;
  x?: number;
  y?: number;
  title?: string;
  decorations?: boolean;
  transparent?: boolean;
  alwaysOnTop?: boolean;
  resizable?: boolean;
  shadow?: boolean;
  skipTaskbar?: boolean;
  visible?: boolean;
  focus?: boolean;
}

/**
 * A window of the program, addressed by its label. Outside the desktop shell every operation
 * does nothing (queries answer their neutral value), as the page's window code expects there.
 */
export class AppWindow {
  constructor(readonly label: string) {}

  private op<T>(cmd: ShellOperation, extra: Record<string, unknown> = {}, neutral?: T): Promise<T> {
    if (!isInShell()) return Promise.resolve(neutral as T);
    return invoke<T>(cmd, { label: this.label, ...extra });
  }

  show(): Promise<void> {
    return this.op(SHELL_OPS.windowShow);
  }
  hide(): Promise<void> {
    return this.op(SHELL_OPS.windowHide);
  }
  setFocus(): Promise<void> {
    return this.op(SHELL_OPS.windowFocus);
  }
  minimize(): Promise<void> {
    return this.op(SHELL_OPS.windowMinimize);
  }
  toggleMaximize(): Promise<void> {
    return this.op(SHELL_OPS.windowToggleMaximize);
  }
  close(): Promise<void> {
    return this.op(SHELL_OPS.windowClose);
  }
  startDragging(): Promise<void> {
    return this.op(SHELL_OPS.windowStartDragging);
  }
  async isMaximized(): Promise<boolean> {
    return Boolean(await this.op<boolean>(SHELL_OPS.windowIsMaximized, {}, false));
  }
  /** Moves the window; the shell takes whole logical pixels. */
  setPosition(position: PhysicalPosition): Promise<void> {
    return this.op(SHELL_OPS.windowSetPosition, { x: Math.round(position.x), y: Math.round(position.y) });
  }
  setTitle(title: string): Promise<void> {
    return this.op(SHELL_OPS.windowSetTitle, { title });
  }
  async scaleFactor(): Promise<number> {
    const f = await this.op<number>(SHELL_OPS.windowScaleFactor, {}, 1);
    return typeof f === 'number' && f > 0 ? f : 1;
  }
  // The shell sends a window's own events to that window's page only.
  private ownEvent<T>(event: string, handler: (payload: T) => void): UnlistenFn {
    if (this.label !== getCurrentWindow().label) return () => {};
    return listen<T>(event, handler);
  }

  /** Calls the handler after every resize of this window (the page's own window only). */
  onResized(handler: () => void): UnlistenFn {
    return this.ownEvent(SHELL_EVENTS.windowResized, () => handler());
  }

  /** Calls the handler with the new position, in physical pixels, after every move. */
  onMoved(handler: (position: PhysicalPosition) => void): UnlistenFn {
    return this.ownEvent<{ x?: unknown; y?: unknown } | null>(SHELL_EVENTS.windowMoved, (p) => {
      if (p && typeof p.x === 'number' && typeof p.y === 'number') handler({ x: p.x, y: p.y });
    });
  }

  /** Calls the handler with the full paths of files dropped on this window. */
  onFileDrop(handler: (paths: string[]) => void): UnlistenFn {
    return this.ownEvent<{ paths?: unknown } | null>(SHELL_EVENTS.fileDrop, (p) => {
      const paths = Array.isArray(p?.paths) ? p.paths.filter((x): x is string => typeof x === 'string') : [];
      if (paths.length > 0) handler(paths);
    });
  }
}

function labelFromAddress(): string {
  const w = new URLSearchParams(window.location.search).get('window');
  return w === 'bubble' ? 'bubble' : 'main';
}

/** The window hosting this page. */
export function getCurrentWindow(): AppWindow {
  return new AppWindow(injectedBridge()?.label ?? labelFromAddress());
}

/** The window with this label, or null when there is none (always null outside the shell). */
export async function getWindow(label: string): Promise<AppWindow | null> {
  if (!isInShell()) return null;
  const found = await invoke<string | null>(SHELL_OPS.windowFind, { label });
  return typeof found === 'string' ? new AppWindow(found) : null;
}

/** A rectangle of the screen in logical pixels. */
export interface ScreenArea {
  x: number;
  y: number;
  width: number;
  height: number;
}

function isScreenArea(v: unknown): v is ScreenArea {
  if (typeof v !== 'object' || v === null) return false;
  const r = v as Record<string, unknown>;
  return ['x', 'y', 'width', 'height'].every((k) => typeof r[k] === 'number' && Number.isFinite(r[k]));
}

/**
 * The work area (the screen without panels) of the monitor that shows most of `rect`, or of the
 * primary monitor when none shows any of it. Null outside the shell.
 */
export async function workAreaFor(rect: ScreenArea): Promise<ScreenArea | null> {
  if (!isInShell()) return null;
  const area = await invoke<unknown>(SHELL_OPS.windowWorkArea, {
    x: Math.round(rect.x),
    y: Math.round(rect.y),
    width: Math.round(rect.width),
    height: Math.round(rect.height),
  });
  if (!isScreenArea(area)) throw new Error(`无效的工作区: ${JSON.stringify(area)}`);
  return area;
}

/** Creates a window with a web view of our own page; resolves once the window exists. */
export async function createWindow(label: string, options: WindowOptions): Promise<AppWindow> {
  const args: Record<string, unknown> = { label };
  for (const [k, v] of Object.entries(options)) if (v !== undefined && v !== null) args[k] = v;
  if (typeof args.x === 'number') args.x = Math.round(args.x);
  if (typeof args.y === 'number') args.y = Math.round(args.y);
  await invoke(SHELL_OPS.windowCreate, args);
  return new AppWindow(label);
}

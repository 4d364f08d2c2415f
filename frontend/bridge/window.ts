import { invoke, listen, type UnlistenFn } from './core';
import { injectedBridge, isInShell, SHELL_OPS, SHELL_EVENTS } from './native';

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

  private op<T>(cmd: string, extra: Record<string, unknown> = {}, neutral?: T): Promise<T> {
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
  setPosition(position: PhysicalPosition): Promise<void> {
    return this.op(SHELL_OPS.windowSetPosition, { x: position.x, y: position.y });
  }
  setTitle(title: string): Promise<void> {
    return this.op(SHELL_OPS.windowSetTitle, { title });
  }
  async scaleFactor(): Promise<number> {
    const f = await this.op<number>(SHELL_OPS.windowScaleFactor, {}, 1);
    return typeof f === 'number' && f > 0 ? f : 1;
  }
  /** Calls the handler after every resize of this window. */
  onResized(handler: () => void): UnlistenFn {
    return listen<{ label?: string } | null>(SHELL_EVENTS.windowResized, (p) => {
      if (!p || p.label === undefined || p.label === this.label) handler();
    });
  }
  /** Calls the handler with the new outer position after every move of this window. */
  onMoved(handler: (position: PhysicalPosition) => void): UnlistenFn {
    return listen<{ label?: string; x: number; y: number }>(SHELL_EVENTS.windowMoved, (p) => {
      if (p && (p.label === undefined || p.label === this.label)) handler({ x: p.x, y: p.y });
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
  const exists = await invoke<boolean>(SHELL_OPS.windowExists, { label });
  return exists ? new AppWindow(label) : null;
}

/** Creates a window with a web view; resolves once the shell reports it created. */
export async function createWindow(label: string, options: WindowOptions): Promise<AppWindow> {
  await invoke(SHELL_OPS.windowCreate, { label, ...options });
  return new AppWindow(label);
}

// The one place that knows the shape of the object the desktop shell injects into our own pages
// at document start. Everything else in the page goes through the typed wrappers of this folder.

/** What the shell hands a listener: the event's name and its JSON payload. */
export interface ShellEvent {
  event: string;
  payload: unknown;
}

/** The shell's global object, `window.__SORVANEL__`. */
export interface InjectedBridge {
  /** The label of the window hosting this page ("main", "bubble"). */
  readonly label: string;
  /**
   * What the program was started with, as the page needs it: `defaultControlPlaneUrl` (the
   * build's speech-server address) and `environmentControlPlaneUrl` (SORVANEL_CONTROL_PLANE_URL,
   * or null when unset). Read through `shellControlPlaneUrls` only.
   */
  readonly config?: Readonly<Record<string, unknown>>;
  /** Calls a command of the program, or a shell operation named "plugin:<facility>|<op>". */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to an event sent to this page; returns the function that stops it. */
  listen(event: string, callback: (e: ShellEvent) => void): () => void;
  emit(event: string, payload?: unknown): Promise<unknown>;
  emitTo(label: string, event: string, payload?: unknown): Promise<unknown>;
  /** Tells the shell that this page's listeners are attached; events are held until then. */
  ready(): Promise<unknown>;
}

declare global {
  interface Window {
    __SORVANEL__?: InjectedBridge;
    __startTime?: number;
  }
}

export function injectedBridge(): InjectedBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__SORVANEL__;
}

/** The page runs inside the desktop shell exactly when the shell's global object is present. */
export function isInShell(): boolean {
  return injectedBridge() !== undefined;
}

export const NOT_IN_SHELL = '当前不在桌面程序中运行，无法调用';

/** The shell's own operations, called through `invoke`. */
export const SHELL_OPS = {
  appVersion: 'plugin:app|version',
  windowFind: 'plugin:window|find',
  windowCreate: 'plugin:window|create',
  windowShow: 'plugin:window|show',
  windowHide: 'plugin:window|hide',
  windowFocus: 'plugin:window|focus',
  windowMinimize: 'plugin:window|minimize',
  windowToggleMaximize: 'plugin:window|toggle_maximize',
  windowIsMaximized: 'plugin:window|is_maximized',
  windowClose: 'plugin:window|close',
  windowStartDragging: 'plugin:window|start_dragging',
  windowSetPosition: 'plugin:window|set_position',
  windowSetTitle: 'plugin:window|set_title',
  windowScaleFactor: 'plugin:window|scale_factor',
  windowWorkArea: 'plugin:window|work_area',
  storeGet: 'plugin:store|get',
  storeSet: 'plugin:store|set',
  storeDelete: 'plugin:store|delete',
  storeSave: 'plugin:store|save',
  dialogOpen: 'plugin:dialog|open',
  dialogSave: 'plugin:dialog|save',
  openUrl: 'plugin:opener|open_url',
} as const;

/** Events the shell sends to a window's own page. */
export const SHELL_EVENTS = {
  /** {width, height} in physical pixels. */
  windowResized: 'window:resized',
  /** {x, y} in physical pixels. */
  windowMoved: 'window:moved',
  /** {paths}: files dropped on the window. */
  fileDrop: 'window:file-drop',
} as const;

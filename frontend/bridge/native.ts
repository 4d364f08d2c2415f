// The one place that knows the shape of the object the desktop shell injects at document start.
// Everything else in the page goes through the typed wrappers of this folder.

export type EventCallback = (payload: unknown) => void;

/** What the shell injects as `window.__bridge`. */
export interface InjectedBridge {
  /** Calls a named command (the program's own or a shell facility); resolves with its JSON answer. */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to an event sent to this page; newer shells return an unsubscribe function. */
  on(event: string, cb: EventCallback): unknown;
  /** Removes a subscription, where the shell offers it. */
  off?(event: string, cb: EventCallback): void;
  /** The label of the window hosting this page ("main" or "bubble"), where the shell tells it. */
  label?: string;
}

declare global {
  interface Window {
    __bridge?: InjectedBridge;
    __startTime?: number;
  }
}

export function injectedBridge(): InjectedBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__bridge;
}

/** The page runs inside the desktop shell exactly when the shell's global object is present. */
export function isInShell(): boolean {
  return injectedBridge() !== undefined;
}

export const NOT_IN_SHELL = '当前不在桌面程序中运行，无法调用';

/**
 * Names of the shell's own facilities as the injected object accepts them through `invoke`.
 * Kept in one table so that aligning with the shell is a one-line change per operation.
 */
export const SHELL_OPS = {
  appVersion: 'shell_app_version',
  emit: 'shell_emit',
  emitTo: 'shell_emit_to',
  windowExists: 'shell_window_exists',
  windowCreate: 'shell_window_create',
  windowShow: 'shell_window_show',
  windowHide: 'shell_window_hide',
  windowFocus: 'shell_window_focus',
  windowMinimize: 'shell_window_minimize',
  windowToggleMaximize: 'shell_window_toggle_maximize',
  windowIsMaximized: 'shell_window_is_maximized',
  windowClose: 'shell_window_close',
  windowStartDragging: 'shell_window_start_dragging',
  windowSetPosition: 'shell_window_set_position',
  windowSetTitle: 'shell_window_set_title',
  windowScaleFactor: 'shell_window_scale_factor',
  storeGet: 'shell_store_get',
  storeSet: 'shell_store_set',
  storeSave: 'shell_store_save',
  dialogOpen: 'shell_dialog_open',
  dialogSave: 'shell_dialog_save',
  openUrl: 'shell_open_url',
} as const;

/** Events the shell sends about the window hosting the page. */
export const SHELL_EVENTS = {
  windowResized: 'shell:window-resized',
  windowMoved: 'shell:window-moved',
  fileDrop: 'shell:file-drop',
} as const;

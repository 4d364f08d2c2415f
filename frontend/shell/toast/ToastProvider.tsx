import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { CloseButton, Mark, Message, Notice, Stack, TOAST_COLORS, TOAST_MARKS, type ToastType } from './toastStyles';

export type { ToastType };

export interface Toast {
  id: number;
  type: ToastType;
  message: string;
  duration: number;
  leaving: boolean;
}

export const DEFAULT_TOAST_DURATION = 3000;
/** How long a leaving notice slides out before it is removed. */
export const TOAST_LEAVE_MS = 300;

export interface ToastApi {
  showToast: (type: ToastType, message: string, duration?: number) => void;
}

const ToastContext = createContext<ToastApi | null>(null);

// Page-wide: ids are never reused while the page lives.
let lastToastId = 0;

function ToastItem({ toast, onLeave }: { toast: Toast; onLeave: (id: number) => void }) {
  const { id, duration } = toast;
  useEffect(() => {
    if (duration <= 0) return undefined;
    const timer = window.setTimeout(() => onLeave(id), duration);
    return () => window.clearTimeout(timer);
  }, [id, duration, onLeave]);

  const color = TOAST_COLORS[toast.type] ?? TOAST_COLORS.info;
  return (
    <Notice role="status" data-toast-id={id} data-toast-type={toast.type} $color={color} $leaving={toast.leaving}>
      <Mark $color={color} aria-hidden="true">
        {TOAST_MARKS[toast.type] ?? TOAST_MARKS.info}
      </Mark>
      <Message>{toast.message}</Message>
      <CloseButton type="button" aria-label="close" onClick={() => onLeave(id)}>
        ×
      </CloseButton>
    </Notice>
  );
}

export function ToastProvider({ children }: { children?: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const removalTimers = useRef(new Map<number, number>());

  useEffect(() => {
    const timers = removalTimers.current;
    return () => {
      for (const t of timers.values()) window.clearTimeout(t);
      timers.clear();
    };
  }, []);

  const leave = useCallback((id: number) => {
    if (removalTimers.current.has(id)) return; // already leaving
    setToasts((list) => list.map((t) => (t.id === id ? { ...t, leaving: true } : t)));
    const timer = window.setTimeout(() => {
      removalTimers.current.delete(id);
      setToasts((list) => list.filter((t) => t.id !== id));
    }, TOAST_LEAVE_MS);
    removalTimers.current.set(id, timer);
  }, []);

  const showToast = useCallback((type: ToastType, message: string, duration: number = DEFAULT_TOAST_DURATION) => {
    lastToastId += 1;
    const toast: Toast = { id: lastToastId, type, message, duration, leaving: false };
    setToasts((list) => [...list, toast]);
  }, []);

  const api = useMemo(() => ({ showToast }), [showToast]);

  return (
    <ToastContext.Provider value={api}>
      {children}
      <Stack data-testid="toast-stack">
        {toasts.map((t) => (
          <ToastItem key={t.id} toast={t} onLeave={leave} />
        ))}
      </Stack>
    </ToastContext.Provider>
  );
}

export function useToast(): ToastApi {
  const ctx = useContext(ToastContext);
  if (!ctx) throw new Error('useToast must be used within ToastProvider');
  return ctx;
}

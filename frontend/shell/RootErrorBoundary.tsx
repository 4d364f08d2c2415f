import { Component, type ErrorInfo, type ReactNode } from 'react';
import { getCurrentWindow } from '../bridge';

interface Props {
  children?: ReactNode;
}

interface State {
  error: unknown;
}

function describe(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

/**
 * Catches a failure anywhere in the main window's tree and shows a message in its place. The main
 * window is created hidden and normally shown by the composition root after its first render, so
 * the fallback shows it too: a broken page must never leave the program invisible.
 */
export class RootErrorBoundary extends Component<Props, State> {
  override state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error ?? new Error('unknown error') };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[App] 界面渲染失败:', error, info.componentStack);
    requestAnimationFrame(() => {
      getCurrentWindow()
        .show()
        .catch((err: unknown) => console.error('显示主窗口失败:', err));
    });
  }

  override render(): ReactNode {
    if (this.state.error === null) return this.props.children;
    return (
      <div
        role="alert"
        style={{
          height: '100vh',
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          justifyContent: 'center',
          gap: 8,
          padding: 24,
          boxSizing: 'border-box',
          textAlign: 'center',
          fontFamily: 'var(--font-family)',
          background: 'var(--theme-bg)',
          color: 'var(--text-primary)',
        }}
      >
        <h2 style={{ margin: 0 }}>界面出现错误 / Something went wrong</h2>
        <p style={{ margin: 0, color: 'var(--text-secondary)' }}>请重新启动程序。/ Please restart the program.</p>
        <pre style={{ margin: 0, maxWidth: '90%', whiteSpace: 'pre-wrap', color: 'var(--text-muted)', fontSize: 12 }}>
          {describe(this.state.error)}
        </pre>
      </div>
    );
  }
}

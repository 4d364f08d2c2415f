import { useEffect } from 'react';
import { getCurrentWindow } from '../bridge';
import { logger } from './logger';

function msSincePageLoad(): number {
  const start = typeof window.__startTime === 'number' ? window.__startTime : Date.now();
  return Date.now() - start;
}

/** The main window's composition root. */
export function App() {
  useEffect(() => {
    logger.debug(`[App] 开始初始化，距离页面加载: ${msSincePageLoad()}ms`);
    logger.debug(`[App] 初始化完成，距离页面加载: ${msSincePageLoad()}ms`);
    // The main window is created hidden; show it once the first frame is drawn.
    const frame = requestAnimationFrame(() => {
      getCurrentWindow()
        .show()
        .catch((err: unknown) => console.error('显示主窗口失败:', err));
    });
    return () => cancelAnimationFrame(frame);
  }, []);

  return <div data-testid="app-root" style={{ height: '100vh', background: 'var(--theme-bg)' }} />;
}

import { useEffect, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import styled from 'styled-components';
import { getCurrentWindow } from '../../bridge';

const TITLE_COLOR = 'var(--titlebar-text, var(--text-primary, #333333))';

const Bar = styled.div`
  height: 32px;
  flex-shrink: 0;
  display: flex;
  justify-content: space-between;
  align-items: center;
  background: var(--titlebar-bg, var(--theme-container-bg, #ffffff));
  border-bottom: 1px solid var(--border, #e0e0e0);
  user-select: none;
`;

const Left = styled.div`
  display: flex;
  align-items: center;
  gap: 8px;
  margin-left: 12px;
`;

const Buttons = styled.div`
  display: flex;
  height: 100%;
`;

const WindowButton = styled.button<{ $close?: boolean }>`
  width: 46px;
  height: 100%;
  border: none;
  background: transparent;
  color: ${TITLE_COLOR};
  display: flex;
  align-items: center;
  justify-content: center;
  padding: 0;
  transition: background 0.15s;

  &:hover {
    background: ${(p) => (p.$close ? '#e81123' : 'var(--hover-glass, rgba(0,0,0,0.05))')};
    color: ${(p) => (p.$close ? '#ffffff' : TITLE_COLOR)};
  }
`;

function Glyph({ kind }: { kind: 'minimize' | 'maximize' | 'restore' | 'close' }) {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor" strokeWidth="1" aria-hidden="true">
      {kind === 'minimize' && <path d="M0 5.5h10" />}
      {kind === 'maximize' && <rect x="0.5" y="0.5" width="9" height="9" />}
      {kind === 'restore' && (
        <>
          <rect x="0.5" y="2.5" width="7" height="7" />
          <path d="M2.5 2.5V0.5h7v7h-2" />
        </>
      )}
      {kind === 'close' && <path d="M0 0l10 10M10 0L0 10" />}
    </svg>
  );
}

/** The main window's own title bar: drag to move, double-click to maximise, three buttons. */
export function TitleBar({ title = 'Sorvanel' }: { title?: string }) {
  const { t } = useTranslation();
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    const win = getCurrentWindow();
    let alive = true;
    const refresh = () => {
      win
        .isMaximized()
        .then((m) => alive && setMaximized(m))
        .catch(() => {});
    };
    refresh();
    const unlisten = win.onResized(refresh);
    return () => {
      alive = false;
      unlisten();
    };
  }, []);

  const quiet = (p: Promise<unknown>) => void p.catch(() => {});
  const stop = (e: MouseEvent) => e.stopPropagation();

  return (
    // The shell moves the window when the left button is pressed on an element marked as a drag
    // region and the pointer then moves; the buttons carry no mark, so they never drag.
    <Bar data-testid="titlebar" data-drag-region="" onDoubleClick={() => quiet(getCurrentWindow().toggleMaximize())}>
      <Left data-drag-region="">
        <img
          data-drag-region=""
          draggable={false}
          src="/logo-light-smell-removebg-preview.png"
          alt="logo"
          width={18}
          height={18}
          // The artwork is wider than tall: fit it into the square rather than squeeze it.
          style={{ borderRadius: 4, objectFit: 'contain' }}
        />
        <span data-drag-region="" style={{ fontSize: 13, fontWeight: 500, color: TITLE_COLOR }}>
          {title}
        </span>
      </Left>
      <Buttons onMouseDown={stop} onDoubleClick={stop} onClick={stop}>
        <WindowButton type="button" title={t('titlebar.minimize')} onClick={() => quiet(getCurrentWindow().minimize())}>
          <Glyph kind="minimize" />
        </WindowButton>
        <WindowButton
          type="button"
          title={maximized ? t('titlebar.restore') : t('titlebar.maximize')}
          onClick={() => quiet(getCurrentWindow().toggleMaximize())}
        >
          <Glyph kind={maximized ? 'restore' : 'maximize'} />
        </WindowButton>
        <WindowButton type="button" $close title={t('titlebar.close')} onClick={() => quiet(getCurrentWindow().close())}>
          <Glyph kind="close" />
        </WindowButton>
      </Buttons>
    </Bar>
  );
}

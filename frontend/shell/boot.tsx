import { useEffect, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { signalReady } from '../bridge';
import { i18n } from './i18n';
import { ToastProvider } from './toast/ToastProvider';
import { SettingsProvider } from './settings/SettingsProvider';
import { StyleProvider } from './settings/StyleProvider';
import { RootErrorBoundary } from './RootErrorBoundary';
import { BubblePage } from './bubble/BubblePage';
import { App } from './App';

/** Whether the page's own address makes it the floating window's page ("window=bubble" exactly). */
export function isBubbleAddress(search: string): boolean {
  return new URLSearchParams(search).get('window') === 'bubble';
}

/**
 * Tells the shell, once the tree has mounted, that the page's listeners are attached. Effects run
 * children first, so every subscription made at mount is in place by then.
 */
function ReadyWhenMounted({ children }: { children?: ReactNode }) {
  useEffect(() => signalReady(), []);
  return <>{children}</>;
}

/** The tree of the window that the address names. */
export function pageTree(search: string): ReactNode {
  if (isBubbleAddress(search)) {
    return (
      <ReadyWhenMounted>
        <BubblePage />
      </ReadyWhenMounted>
    );
  }
  return (
    <RootErrorBoundary>
      <ReadyWhenMounted>
        <I18nextProvider i18n={i18n}>
          <ToastProvider>
            <SettingsProvider>
              <StyleProvider>
                <App />
              </StyleProvider>
            </SettingsProvider>
          </ToastProvider>
        </I18nextProvider>
      </ReadyWhenMounted>
    </RootErrorBoundary>
  );
}

/** Renders the page into the document's root element, replacing the loading placeholder. */
export function boot(container: HTMLElement, search: string): Root {
  const root = createRoot(container);
  root.render(pageTree(search));
  return root;
}

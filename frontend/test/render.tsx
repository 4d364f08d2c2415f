import type { ReactElement, ReactNode } from 'react';
import { render, type RenderResult } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { i18n } from '../shell/i18n';
import { ToastProvider } from '../shell/toast/ToastProvider';
import { SettingsProvider } from '../shell/settings/SettingsProvider';
import { StyleProvider } from '../shell/settings/StyleProvider';

/** The main window's providers, as the page boot nests them. */
export function Providers({ children }: { children?: ReactNode }) {
  return (
    <I18nextProvider i18n={i18n}>
      <ToastProvider>
        <SettingsProvider>
          <StyleProvider>{children}</StyleProvider>
        </SettingsProvider>
      </ToastProvider>
    </I18nextProvider>
  );
}

/**
 * Renders a component inside the main window's providers. `storage` is written to local storage
 * first (objects as JSON), so the providers load it as a stored record.
 */
export function renderWithProviders(
  ui: ReactElement,
  options: { storage?: Record<string, unknown>; locale?: string } = {},
): RenderResult {
  for (const [key, value] of Object.entries(options.storage ?? {})) {
    window.localStorage.setItem(key, typeof value === 'string' ? value : JSON.stringify(value));
  }
  if (options.locale) void i18n.changeLanguage(options.locale);
  return render(ui, { wrapper: Providers });
}

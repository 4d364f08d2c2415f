import { describe, expect, it } from 'vitest';
import { fireEvent, screen } from '@testing-library/react';
import { ThemeSettings } from './ThemeSettings';
import { renderWithProviders } from '../../test/render';
import { installFakeBridge } from '../../test/fakeBridge';
import { APP_SETTINGS_KEY } from '../settings/appSettings';
import { SKIN_KEY } from '../skins';
import { UI_LOCALE_KEY } from '../i18n';

describe('theme tab', () => {
  it('choosing the ink skin sets data-skin and sends the ink title-bar colours', () => {
    const bridge = installFakeBridge();
    renderWithProviders(<ThemeSettings />);
    expect(screen.getByText(/默认白/).textContent).toBe('✓ 默认白');
    fireEvent.click(screen.getByText('🖤 玄墨'));
    expect(document.documentElement.getAttribute('data-skin')).toBe('ink');
    expect(bridge.callsOf('set_titlebar_color')).toEqual([{ label: 'main', bgColor: '#1a202c', textColor: '#e2e8f0' }]);
    expect(window.localStorage.getItem(SKIN_KEY)).toBe('ink');
    expect(screen.getByText(/玄墨/).textContent).toBe('✓ 🖤 玄墨');
  });

  it('choosing English turns the tab itself into English at once, but not the sample lines', () => {
    renderWithProviders(<ThemeSettings />);
    fireEvent.click(screen.getByText('English'));
    expect(screen.getByText('Interface Theme')).toBeTruthy();
    expect(screen.getByText('Interface Language')).toBeTruthy();
    expect(screen.getByText('Global Font')).toBeTruthy();
    expect(screen.getByText('索瓦 Sorvanel - 语音转文字工具')).toBeTruthy();
    expect(window.localStorage.getItem(UI_LOCALE_KEY)).toBe('en-US');
    expect(screen.getByAltText('English').getAttribute('src')).toMatch(/us\.svg/);
  });

  it('choosing consolas changes the page font at once and stores it', () => {
    renderWithProviders(<ThemeSettings />);
    fireEvent.click(screen.getByText('Consolas'));
    expect(document.documentElement.style.getPropertyValue('--font-family')).toBe('Consolas, "Courier New", monospace');
    expect(JSON.parse(window.localStorage.getItem(APP_SETTINGS_KEY)!).fontPreset).toBe('consolas');
    expect(screen.getByText('Consolas').closest('button')!.getAttribute('aria-pressed')).toBe('true');
  });

  it('marks the stored skin, language and font when first shown', () => {
    window.localStorage.setItem(SKIN_KEY, 'azure');
    renderWithProviders(<ThemeSettings />, { storage: { [APP_SETTINGS_KEY]: { fontPreset: 'kaiti' } }, locale: 'en-US' });
    expect(screen.getByText(/Azure/).textContent).toBe('✓ 🔵 Azure');
    expect(screen.getByText('English').closest('button')!.getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByText('KaiTi').closest('button')!.getAttribute('aria-pressed')).toBe('true');
  });
});

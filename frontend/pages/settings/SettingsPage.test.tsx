import { describe, expect, it, vi } from 'vitest';
import { screen } from '@testing-library/react';
import { renderWithProviders } from '../../test/render';
import { SettingsPage } from './SettingsPage';

// The tabs built elsewhere stand in as markers; the page only places them.
vi.mock('../../pipeline/LlmSettings', () => ({ LlmSettings: () => <div data-testid="tab">llm</div> }));
vi.mock('../../pipeline/ServerSettings', () => ({ ServerSettings: () => <div data-testid="tab">server</div> }));
vi.mock('../../shell/hotkey/HotkeySettings', () => ({ HotkeySettings: () => <div data-testid="tab">hotkey</div> }));
vi.mock('../../shell/theme/ThemeSettings', () => ({ ThemeSettings: () => <div data-testid="tab">theme</div> }));
vi.mock('./PromptSettings', () => ({ PromptSettings: () => <div data-testid="tab">prompt</div> }));
vi.mock('./DataSettings', () => ({ DataSettings: () => <div data-testid="tab">data</div> }));

function shown(): string | null {
  if (screen.queryByTestId('profile-settings')) return 'profile';
  return screen.queryByTestId('tab')?.textContent ?? null;
}

describe('settings page', () => {
  it.each<[string | undefined, string | null]>([
    ['profile', 'profile'],
    ['llm', 'llm'],
    ['data', 'data'],
    ['prompt', 'prompt'],
    ['theme', 'theme'],
    ['server', 'server'],
    ['hotkey', 'hotkey'],
    // Ids that name no tab, including names every object carries.
    [undefined, 'profile'],
    ['settings', 'profile'],
    ['', 'profile'],
    ['toString', 'profile'],
    ['__proto__', 'profile'],
    ['Profile', 'profile'],
  ])('tab %j shows %j', (activeTab, expected) => {
    renderWithProviders(<SettingsPage activeTab={activeTab} />);
    expect(shown()).toBe(expected);
  });

  it('a new tab id replaces the tab shown', () => {
    const view = renderWithProviders(<SettingsPage activeTab="data" />);
    expect(shown()).toBe('data');
    view.rerender(<SettingsPage activeTab="unknown" />);
    expect(shown()).toBe('profile');
    view.rerender(<SettingsPage activeTab="server" />);
    expect(shown()).toBe('server');
  });
});

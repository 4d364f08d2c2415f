import type { ComponentType } from 'react';
import type { SettingsTabId } from '../../shell/frame/settingsTabs';
import { ThemeSettings } from '../../shell/theme/ThemeSettings';
import { HotkeySettings } from '../../shell/hotkey/HotkeySettings';
import { LlmSettings } from '../../pipeline/LlmSettings';
import { ServerSettings } from '../../pipeline/ServerSettings';
import { ProfileSettings } from './ProfileSettings';
import { DataSettings } from './DataSettings';
import { PromptSettings } from './PromptSettings';

/** The component of each settings tab, by the id the sidebar passes. */
export const SETTINGS_TAB_COMPONENTS: Readonly<Record<SettingsTabId, ComponentType>> = {
  profile: ProfileSettings,
  llm: LlmSettings,
  hotkey: HotkeySettings,
  data: DataSettings,
  prompt: PromptSettings,
  theme: ThemeSettings,
  server: ServerSettings,
};

export interface SettingsPageProps {
  activeTab?: string;
}

/** Shows the active settings tab; an id that names no tab shows the profile tab. */
export function SettingsPage({ activeTab = 'profile' }: SettingsPageProps) {
  const Tab = Object.prototype.hasOwnProperty.call(SETTINGS_TAB_COMPONENTS, activeTab)
    ? SETTINGS_TAB_COMPONENTS[activeTab as SettingsTabId]
    : ProfileSettings;
  return (
    <div style={{ marginBottom: 24 }} data-testid="settings-page" data-tab={activeTab}>
      <Tab />
    </div>
  );
}

import type { ComponentType } from 'react';
import { ChipIcon, CloudIcon, DatabaseIcon, KeyboardIcon, PaletteIcon, RobotIcon, SparkleIcon } from './icons';

export type SettingsTabId = 'profile' | 'llm' | 'hotkey' | 'data' | 'prompt' | 'theme' | 'server';

export interface SettingsTab {
  id: SettingsTabId;
  labelKey: string;
  icon: ComponentType<{ size?: number }>;
}

export const SETTINGS_TABS: readonly SettingsTab[] = [
  { id: 'profile', labelKey: 'settingsTabs.profile', icon: CloudIcon },
  { id: 'llm', labelKey: 'settingsTabs.llm', icon: RobotIcon },
  { id: 'hotkey', labelKey: 'settingsTabs.hotkey', icon: KeyboardIcon },
  { id: 'data', labelKey: 'settingsTabs.data', icon: DatabaseIcon },
  { id: 'prompt', labelKey: 'settingsTabs.prompt', icon: SparkleIcon },
  { id: 'theme', labelKey: 'settingsTabs.theme', icon: PaletteIcon },
  { id: 'server', labelKey: 'settingsTabs.server', icon: ChipIcon },
];

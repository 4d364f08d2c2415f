import { invoke } from '../bridge';

export const SKIN_KEY = 'sorvanel-skin';

export type SkinId = 'default' | 'ink' | 'azure';

export interface Skin {
  id: SkinId;
  preview: { bg: string; container: string; sidebar: string; text: string };
  titlebar: { bg: string; text: string };
}

export const SKINS: readonly Skin[] = [
  {
    id: 'default',
    preview: { bg: '#f0f2f5', container: '#ffffff', sidebar: '#f5f5f5', text: '#333333' },
    titlebar: { bg: '#f0f2f5', text: '#333333' },
  },
  {
    id: 'ink',
    preview: { bg: '#2d3748', container: '#1a202c', sidebar: '#4a5568', text: '#e2e8f0' },
    titlebar: { bg: '#1a202c', text: '#e2e8f0' },
  },
  {
    id: 'azure',
    preview: { bg: '#e3f2fd', container: '#f5faff', sidebar: '#bbdefb', text: '#0d47a1' },
    titlebar: { bg: '#e3f2fd', text: '#0d47a1' },
  },
];

/** The stored skin id as it stands, or "default" when nothing is stored. */
export function getSavedSkin(): string {
  try {
    return window.localStorage.getItem(SKIN_KEY) || 'default';
  } catch {
    return 'default';
  }
}

/**
 * Switches the page's colours, hands the title-bar colours to the main window's frame and
 * remembers the choice. An id that names no skin is treated as the default skin.
 */
export function applySkin(id: string): void {
  const skin = SKINS.find((s) => s.id === id) ?? SKINS[0]!;
  const root = document.documentElement;
  root.removeAttribute('data-skin');
  if (skin.id !== 'default') root.setAttribute('data-skin', skin.id);

  // Not awaited: the colours of the page do not depend on the frame.
  invoke('set_titlebar_color', { label: 'main', bgColor: skin.titlebar.bg, textColor: skin.titlebar.text }).catch(
    (err: unknown) => console.debug('设置标题栏颜色失败:', err),
  );

  try {
    window.localStorage.setItem(SKIN_KEY, skin.id);
  } catch (err) {
    console.error('[skins] 保存皮肤失败:', err);
  }
}

export function applySavedSkin(): void {
  applySkin(getSavedSkin());
}

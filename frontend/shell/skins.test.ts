import { describe, expect, it, vi } from 'vitest';
import { waitFor } from '@testing-library/react';
import { applySavedSkin, applySkin, getSavedSkin, SKIN_KEY, SKINS } from './skins';
import { installFakeBridge } from '../test/fakeBridge';

const attr = () => document.documentElement.getAttribute('data-skin');

describe('skins', () => {
  it('first start with nothing stored: no attribute, default title bar, "default" stored', async () => {
    const bridge = installFakeBridge();
    expect(getSavedSkin()).toBe('default');
    applySavedSkin();
    expect(attr()).toBeNull();
    expect(window.localStorage.getItem(SKIN_KEY)).toBe('default');
    expect(bridge.callsOf('set_titlebar_color')).toEqual([{ label: 'main', bgColor: '#f0f2f5', textColor: '#333333' }]);
  });

  it.each([
    ['ink', '#1a202c', '#e2e8f0'],
    ['azure', '#e3f2fd', '#0d47a1'],
  ])('choosing %s sets the attribute, the title bar and the stored id', (id, bg, text) => {
    const bridge = installFakeBridge();
    applySkin(id);
    expect(attr()).toBe(id);
    expect(window.localStorage.getItem(SKIN_KEY)).toBe(id);
    expect(bridge.callsOf('set_titlebar_color')).toEqual([{ label: 'main', bgColor: bg, textColor: text }]);
    expect(getSavedSkin()).toBe(id);
  });

  it('choosing default after azure removes the attribute again', () => {
    installFakeBridge();
    applySkin('azure');
    applySkin('default');
    expect(attr()).toBeNull();
  });

  it('treats a stored id that names no skin as the default skin', () => {
    const bridge = installFakeBridge();
    window.localStorage.setItem(SKIN_KEY, 'neon');
    expect(getSavedSkin()).toBe('neon');
    applySavedSkin();
    expect(attr()).toBeNull();
    expect(bridge.callsOf('set_titlebar_color')[0]).toMatchObject({ bgColor: '#f0f2f5' });
    expect(window.localStorage.getItem(SKIN_KEY)).toBe('default');
  });

  it('keeps the colours and the choice when the title-bar call fails, writing only a debug line', async () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    const bridge = installFakeBridge();
    bridge.fail('set_titlebar_color', '未找到窗口: main');
    applySkin('ink');
    expect(attr()).toBe('ink');
    expect(window.localStorage.getItem(SKIN_KEY)).toBe('ink');
    await waitFor(() => expect(debug).toHaveBeenCalledWith('设置标题栏颜色失败:', '未找到窗口: main'));
  });

  it('agrees with the style sheet on the title-bar colours of each skin', () => {
    expect(SKINS.map((s) => [s.id, s.titlebar.bg, s.titlebar.text])).toEqual([
      ['default', '#f0f2f5', '#333333'],
      ['ink', '#1a202c', '#e2e8f0'],
      ['azure', '#e3f2fd', '#0d47a1'],
    ]);
  });
});

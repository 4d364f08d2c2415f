import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import type { ReactNode } from 'react';
import { i18n } from '../i18n';
import { Layout, type LayoutProps } from './Layout';
import { formatVersionLabel } from './versionLabel';
import { formatElapsed } from './useStatusPill';
import { flagCodeOf, nextLanguage } from './LanguageCycleButton';
import { installFakeBridge } from '../../test/fakeBridge';

const wrap = ({ children }: { children?: ReactNode }) => <I18nextProvider i18n={i18n}>{children}</I18nextProvider>;

function renderLayout(props: Partial<LayoutProps> = {}) {
  const onNavChange = vi.fn();
  const all: LayoutProps = { activeNav: 'home', onNavChange, ...props };
  const utils = render(<Layout {...all} />, { wrapper: wrap });
  return { ...utils, onNavChange, rerenderWith: (p: Partial<LayoutProps>) => utils.rerender(<Layout {...all} {...p} />) };
}

const pill = () => screen.getByTestId('status-pill');

describe('version label', () => {
  it.each([
    ['2.9.1', 'v2.91'],
    ['3.0.0', 'v3.0'],
    ['2.9.0', 'v2.9'],
    ['2.10.3', 'v2.10.3'],
    ['2.9.12', 'v2.9.12'],
    ['2.9.1-beta', 'v2.91'],
    ['nightly', 'vnightly'],
    ['', 'vdev'],
  ])('%j reads %s', (version, label) => {
    expect(formatVersionLabel(version)).toBe(label);
  });

  it('shows the version the shell reports, and vdev outside the shell or on failure', async () => {
    installFakeBridge({ 'plugin:app|version': '2.9.1' });
    const { unmount } = renderLayout();
    await waitFor(() => expect(screen.getByTestId('version-label').textContent).toBe('v2.91'));
    unmount();

    installFakeBridge().fail('plugin:app|version', 'no');
    const second = renderLayout();
    await act(async () => {});
    expect(screen.getByTestId('version-label').textContent).toBe('vdev');
    second.unmount();

    delete window.__SORVANEL__;
    renderLayout();
    expect(screen.getByTestId('version-label').textContent).toBe('vdev');
  });
});

describe('recognition-language button', () => {
  it.each([
    ['auto', 'zh'],
    ['zh', 'en'],
    ['en', 'auto'],
    ['ja', 'auto'],
  ])('from %s goes to %s', (from, to) => {
    expect(nextLanguage(from)).toBe(to);
    const onLanguageChange = vi.fn();
    const { unmount } = renderLayout({ currentLanguageCode: from, onLanguageChange });
    fireEvent.click(screen.getByTestId('language-cycle'));
    expect(onLanguageChange).toHaveBeenCalledWith(to);
    unmount();
  });

  it('shows the flag of the code or the globe box, and the two-line tooltip', () => {
    expect(flagCodeOf('ja')).toBe('jp');
    expect(flagCodeOf('yue')).toBe('hk');
    expect(flagCodeOf('ar')).toBeNull();
    const { rerenderWith } = renderLayout({ currentLanguageCode: 'ja', currentLanguageName: '日语' });
    const img = screen.getByAltText('日语') as HTMLImageElement;
    expect(img.getAttribute('src')).toMatch(/jp\.svg/);
    expect(screen.getByTestId('language-cycle').getAttribute('title')).toBe('点击切换 (日语)\n自动检测 → 中文 → 英语');
    rerenderWith({ currentLanguageCode: 'ar', currentLanguageName: '阿拉伯语' });
    expect(screen.getByTestId('language-globe')).toBeTruthy();
  });

  it('does nothing without a change callback', () => {
    renderLayout({ currentLanguageCode: 'zh' });
    expect(() => fireEvent.click(screen.getByTestId('language-cycle'))).not.toThrow();
  });
});

describe('navigation', () => {
  it('toggles the settings list on each settings click and always reports the settings page', () => {
    const onSettingsTabChange = vi.fn();
    const { onNavChange } = renderLayout({ onSettingsTabChange });
    fireEvent.click(screen.getByText('设置'));
    expect(screen.getByTestId('settings-tabs').textContent).toContain('主题管理');
    fireEvent.click(screen.getByText('主题管理'));
    expect(onSettingsTabChange).toHaveBeenCalledWith('theme');
    fireEvent.click(screen.getByText('设置'));
    expect(screen.queryByTestId('settings-tabs')).toBeNull();
    expect(onNavChange.mock.calls).toEqual([['settings'], ['settings'], ['settings']]);
  });

  it('lists the settings tabs in order and marks the active page and tab', () => {
    renderLayout({ activeNav: 'settings', settingsTab: 'theme' });
    fireEvent.click(screen.getByText('设置'));
    const names = [...screen.getByTestId('settings-tabs').querySelectorAll('button')].map((b) => b.textContent);
    expect(names).toEqual(['个人设置', 'AI 服务', '热键设置', '数据管理', '提示增强', '主题管理', '服务节点']);
    const primary = [...document.querySelectorAll('button[data-variant="primary"]')].map((b) => b.textContent);
    expect(primary).toEqual(['设置', '主题管理']);
  });
});

describe('status pill', () => {
  afterEach(() => vi.useRealTimers());

  it('shows the elapsed recording time as minutes and seconds', () => {
    expect(formatElapsed(3_725_000)).toBe('62:05');
    expect(formatElapsed(7_999)).toBe('00:07');
    expect(formatElapsed(-5)).toBe('00:00');
    renderLayout({ isRecording: true, recordingElapsedMs: 3_725_400 });
    expect(pill().textContent).toBe('正在录音 62:05');
  });

  it('a finished dictation reads completed for 5 s, blinking after 2 s, then ready', () => {
    vi.useFakeTimers();
    const { rerenderWith } = renderLayout();
    expect(pill().dataset.state).toBe('ready');
    rerenderWith({ isRecording: true });
    rerenderWith({ isRecording: false, isTranscribing: true });
    expect(pill().dataset.state).toBe('transcribing');
    act(() => vi.advanceTimersByTime(1000));
    rerenderWith({ isRecording: false, isTranscribing: false });
    expect(pill().textContent).toBe('已完成');
    const overlay = () => screen.getByTestId('status-pill-overlay').style.opacity;
    act(() => vi.advanceTimersByTime(2000));
    expect(overlay()).toBe('0');
    act(() => vi.advanceTimersByTime(1000));
    expect(overlay()).toBe('0.7');
    act(() => vi.advanceTimersByTime(1000));
    expect(overlay()).toBe('0');
    act(() => vi.advanceTimersByTime(1000));
    expect(pill().dataset.state).toBe('ready');
    expect(overlay()).toBe('0');
  });

  it('finishing within the 300 ms settling time still shows completed', () => {
    vi.useFakeTimers();
    const { rerenderWith } = renderLayout({ isRecording: true });
    rerenderWith({ isRecording: false, isTranscribing: true });
    act(() => vi.advanceTimersByTime(100));
    rerenderWith({ isRecording: false, isTranscribing: false });
    expect(pill().dataset.state).toBe('completed');
    act(() => vi.advanceTimersByTime(300));
    expect(pill().dataset.state).toBe('completed');
  });

  it('a cancel shows cancelled for 3 s', () => {
    vi.useFakeTimers();
    const { rerenderWith } = renderLayout({ isRecording: true });
    rerenderWith({ isRecording: false, onRecordingCancelled: 1 });
    expect(pill().textContent).toBe('已取消');
    act(() => vi.advanceTimersByTime(2999));
    expect(pill().dataset.state).toBe('cancelled');
    act(() => vi.advanceTimersByTime(1));
    expect(pill().textContent).toBe('已就绪');
  });

  it('a time-out arriving as the recording stops shows at once and lasts until the next recording', () => {
    vi.useFakeTimers();
    const { rerenderWith } = renderLayout({ isRecording: true });
    rerenderWith({ isRecording: false, onSessionTimeout: 1 });
    expect(pill().textContent).toBe('上次对话已超时');
    act(() => vi.advanceTimersByTime(60_000));
    expect(pill().dataset.state).toBe('timeout');
    rerenderWith({ isRecording: true, onSessionTimeout: 1 });
    expect(pill().dataset.state).toBe('recording');
    rerenderWith({ isRecording: false, onSessionTimeout: 1 });
    act(() => vi.advanceTimersByTime(300));
    expect(pill().dataset.state).toBe('ready');
  });
});

describe('title bar', () => {
  it('marks the bar as a drag region but not its buttons; a double-click toggles maximise', async () => {
    const bridge = installFakeBridge({ 'plugin:window|is_maximized': true });
    renderLayout();
    const bar = screen.getByTestId('titlebar');
    await waitFor(() => expect(screen.getByTitle('还原')).toBeTruthy());
    expect(bar.hasAttribute('data-drag-region')).toBe(true);
    expect(screen.getByText('Sorvanel').hasAttribute('data-drag-region')).toBe(true);
    for (const b of bar.querySelectorAll('button')) {
      expect(b.closest('[data-drag-region]')).toBe(bar); // only inherited from above, never its own mark
      expect(b.hasAttribute('data-drag-region')).toBe(false);
    }

    fireEvent.doubleClick(bar);
    const close = screen.getByTitle('关闭');
    fireEvent.click(close);
    fireEvent.doubleClick(screen.getByTitle('最小化'));
    fireEvent.click(screen.getByTitle('最小化'));

    const ops = bridge.calls.map((c) => c.cmd).filter((c) => c !== 'plugin:window|is_maximized' && c !== 'plugin:app|version');
    expect(ops).toEqual(['plugin:window|toggle_maximize', 'plugin:window|close', 'plugin:window|minimize']);
  });

  it('reads the maximised flag again after every resize', async () => {
    let maximized = false;
    const bridge = installFakeBridge({ 'plugin:window|is_maximized': () => maximized });
    renderLayout();
    await waitFor(() => expect(screen.getByTitle('最大化')).toBeTruthy());
    maximized = true;
    act(() => bridge.emit('window:resized', { label: 'main' }));
    await waitFor(() => expect(screen.getByTitle('还原')).toBeTruthy());
  });
});

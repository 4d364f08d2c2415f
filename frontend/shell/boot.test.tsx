import { describe, expect, it, vi } from 'vitest';
import { act, render, screen, waitFor } from '@testing-library/react';
import { boot, isBubbleAddress, pageTree } from './boot';
import { RootErrorBoundary } from './RootErrorBoundary';
import { installFakeBridge } from '../test/fakeBridge';
import { APP_SETTINGS_KEY } from './settings/appSettings';

describe('page boot', () => {
  it.each<[string, boolean]>([
    ['?window=bubble', true],
    ['?x=1&window=bubble', true],
    ['?window=Bubble', false],
    ['?window=bubble2', false],
    ['?window=', false],
    ['', false],
  ])('address %j is the floating window: %s', (search, bubble) => {
    expect(isBubbleAddress(search)).toBe(bubble);
  });

  it('renders the floating window page alone, without providers', () => {
    const bridge = installFakeBridge({}, { label: 'bubble' });
    render(<>{pageTree('?window=bubble')}</>);
    expect(bridge.callsOf('plugin:event|ready')).toHaveLength(1);
    expect(screen.getByTestId('bubble-page')).toBeTruthy();
    expect(screen.queryByTestId('toast-stack')).toBeNull();
    expect(window.localStorage.getItem(APP_SETTINGS_KEY)).toBeNull();
  });

  it('replaces the loading placeholder, mounts the providers and shows the main window', async () => {
    const bridge = installFakeBridge();
    const container = document.createElement('div');
    container.innerHTML = '<div id="initial-loading"><h2>索瓦 AI</h2><p id="loading-text">加载中...</p></div>';
    document.body.appendChild(container);

    const root = boot(container, '');
    // The show waits for a drawn frame, which a loaded machine can hold back well past a second.
    await waitFor(() => expect(bridge.calls.map((c) => c.cmd)).toContain('plugin:window|show'), { timeout: 5000 });
    expect(container.querySelector('#initial-loading')).toBeNull();
    expect(screen.getByTestId('sidebar')).toBeTruthy();
    expect(screen.getByTestId('toast-stack')).toBeTruthy();
    expect(window.localStorage.getItem(APP_SETTINGS_KEY)).not.toBeNull();
    expect(bridge.callsOf('plugin:window|show')).toEqual([{ label: 'main' }]);
    // The page says it is ready once, after its mount-time subscriptions.
    expect(bridge.callsOf('plugin:event|ready')).toHaveLength(1);

    act(() => root.unmount());
    container.remove();
  });

  it('applies the saved skin after the first render and before showing the window', async () => {
    window.localStorage.setItem('sorvanel-skin', 'ink');
    const bridge = installFakeBridge();
    render(<>{pageTree('')}</>);
    await waitFor(() => expect(bridge.callsOf('plugin:window|show')).toHaveLength(1), { timeout: 5000 });
    expect(document.documentElement.getAttribute('data-skin')).toBe('ink');
    const cmds = bridge.calls.map((c) => c.cmd);
    expect(cmds.indexOf('set_titlebar_color')).toBeLessThan(cmds.indexOf('plugin:window|show'));
  });
});

describe('root error boundary', () => {
  function Broken(): never {
    throw new Error('render failed');
  }

  it('shows a message in place of a failing tree and still shows the main window', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = installFakeBridge();
    render(
      <RootErrorBoundary>
        <Broken />
      </RootErrorBoundary>,
    );
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toContain('render failed');
    await waitFor(() => expect(bridge.callsOf('plugin:window|show')).toEqual([{ label: 'main' }]));
  });

  it('passes a working tree through unchanged', () => {
    render(
      <RootErrorBoundary>
        <p>fine</p>
      </RootErrorBoundary>,
    );
    expect(screen.getByText('fine')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

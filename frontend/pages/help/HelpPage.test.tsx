import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { renderWithProviders } from '../../test/render';
import { installFakeBridge } from '../../test/fakeBridge';
import { SHELL_OPS } from '../../bridge/native';
import { COMMUNITY_QR_PICTURE, HELP_LINKS, HelpPage } from './HelpPage';

const version = () => screen.getByTestId('help-version').textContent;
const card = (id: string) => document.querySelector(`[data-link="${id}"]`) as HTMLElement;
const qr = () => screen.queryByTestId('qr-dialog');

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('help page', () => {
  it('shows "v0.0.0" until the version answers, then the version exactly as reported', async () => {
    const answer = deferred<string>();
    installFakeBridge({ [SHELL_OPS.appVersion]: () => answer.promise });
    renderWithProviders(<HelpPage />);
    expect(version()).toBe('v0.0.0');
    await act(async () => answer.resolve('2.10.0'));
    expect(version()).toBe('v2.10.0');
  });

  it('keeps "v0.0.0" when the version query fails, and logs it', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    installFakeBridge({}, { strict: true });
    renderWithProviders(<HelpPage />);
    await waitFor(() => expect(error).toHaveBeenCalled());
    expect(version()).toBe('v0.0.0');
  });

  it.each<[string, string]>([
    ['docs', HELP_LINKS.docs],
    ['qq', HELP_LINKS.community],
  ])('the %s card opens its https address through the shell, once, and the page stays', async (id, url) => {
    const bridge = installFakeBridge({ [SHELL_OPS.appVersion]: '1.0.0' });
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    renderWithProviders(<HelpPage />);
    fireEvent.click(card(id));
    await waitFor(() => expect(bridge.callsOf(SHELL_OPS.openUrl)).toEqual([{ url }]));
    expect(url.startsWith('https://')).toBe(true);
    expect(open).not.toHaveBeenCalled();
    expect(screen.getByTestId('help-page')).toBeTruthy();
    expect(qr()).toBeNull();
  });

  it('a link the shell cannot open is only logged', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = installFakeBridge({ [SHELL_OPS.appVersion]: '1.0.0' });
    bridge.fail(SHELL_OPS.openUrl, '无法打开链接');
    renderWithProviders(<HelpPage />);
    fireEvent.click(card('docs'));
    await waitFor(() => expect(error).toHaveBeenCalledWith('Cannot open link:', '无法打开链接'));
  });

  it('the QR dialog opens from the third card and ignores Escape; its close button and the mask close it', () => {
    const bridge = installFakeBridge({ [SHELL_OPS.appVersion]: '1.0.0' });
    renderWithProviders(<HelpPage />);
    fireEvent.click(card('wechat'));
    const img = within(qr()!).getByRole('img') as HTMLImageElement;
    expect([img.getAttribute('src'), img.alt]).toEqual([COMMUNITY_QR_PICTURE, '微信群二维码']);
    expect(qr()!.textContent).toBe('使用微信扫描二维码加入交流群');

    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(qr()).not.toBeNull();

    fireEvent.click(within(screen.getByRole('dialog')).getByLabelText('close'));
    expect(qr()).toBeNull();
    fireEvent.click(card('wechat'));
    fireEvent.click(document.querySelector('.modal-overlay')!);
    expect(qr()).toBeNull();
    expect(bridge.callsOf(SHELL_OPS.openUrl)).toEqual([]);
  });

  it('holds the quick start and the three questions, in English too', () => {
    installFakeBridge({ [SHELL_OPS.appVersion]: '1.0.0' });
    renderWithProviders(<HelpPage />, { locale: 'en-US' });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Help');
    const faq = [...document.querySelectorAll('[data-faq]')].map((p) => p.textContent);
    expect(faq).toHaveLength(3);
    expect(faq[0]!.startsWith('Q: Transcription failed/timeout?A: ')).toBe(true);
    expect(faq[2]).toBe(
      'Q: What languages are supported?A: Chinese, English and more. Select recognition language in Settings → Voice Service.',
    );
    expect(screen.getByText('⚡ Quick Start (Cloud Mode)').parentElement!.querySelectorAll('p')).toHaveLength(4);
    expect(screen.getByText('Need more help? Join the community or submit an issue on GitHub.')).toBeTruthy();
  });
});

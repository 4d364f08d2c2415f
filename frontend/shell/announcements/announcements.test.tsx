import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { i18n } from '../i18n';
import { compareVersions } from './version';
import { appliesTo, pickCurrent, READ_ANNOUNCEMENTS_KEY, useAnnouncements, type Announcement } from './useAnnouncements';
import { SKIPPED_VERSION_KEY, useVersionCheck, type VersionInfo } from './useVersionCheck';
import { AnnouncementModal } from './AnnouncementModal';
import { UpdateModal } from './UpdateModal';
import { installFakeBridge } from '../../test/fakeBridge';

const NOW = Date.parse('2025-06-01T12:00:00Z');

function ann(over: Partial<Announcement> & { id: string }): Announcement {
  return { title: `标题 ${over.id}`, content: '内容', type: 'update', priority: 'normal', created_at: '2025-05-01T00:00:00Z', ...over };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('version comparison', () => {
  it.each([
    ['2.9', '2.9.0', 0],
    ['2.10.0', '2.9.9', 1],
    ['2.9.1-beta', '2.9.0', 0],
    ['2.9.0', '2.9.1', -1],
    ['3', '2.99.99', 1],
    ['', '0.0.0', 0],
  ])('%s against %s gives %i', (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });
});

describe('which announcements apply', () => {
  it.each<[string, Partial<Announcement>, string, boolean]>([
    ['no bounds apply to every version', {}, '0.1.0', true],
    ['version_min 2.9.0 applies to 2.9.0', { version_min: '2.9.0' }, '2.9.0', true],
    ['version_min 2.9.0 does not apply to 2.8.12', { version_min: '2.9.0' }, '2.8.12', false],
    ['version_max 2.8.9 does not apply to 2.9.1', { version_max: '2.8.9' }, '2.9.1', false],
    ['version_max 2.9 applies to 2.9.0', { version_max: '2.9' }, '2.9.0', true],
    ['expired a second ago', { expires_at: '2025-06-01T11:59:59Z' }, '2.9.1', false],
    ['expiring later', { expires_at: '2025-06-02T00:00:00Z' }, '2.9.1', true],
    ['an empty expiry is none', { expires_at: '' }, '2.9.1', true],
    ['without a title', { title: undefined as unknown as string }, '2.9.1', false],
    ['without a content', { content: undefined as unknown as string }, '2.9.1', false],
  ])('%s', (_name, over, version, expected) => {
    expect(appliesTo(ann({ id: 'a', ...over }), version, NOW)).toBe(expected);
  });

  it('shows the highest priority first, the newest among equals, an unknown priority after "low"', () => {
    const list = [
      ann({ id: 'odd', priority: 'whatever', created_at: '2025-05-30T00:00:00Z' }),
      ann({ id: 'low', priority: 'low', created_at: '2025-01-01T00:00:00Z' }),
      ann({ id: 'u-old', priority: 'urgent', created_at: '2025-05-01T00:00:00Z' }),
      ann({ id: 'u-new', priority: 'urgent', created_at: '2025-05-20T00:00:00Z' }),
    ];
    const order: string[] = [];
    let rest = list;
    while (rest.length) {
      const c = pickCurrent(rest)!;
      order.push(c.id);
      rest = rest.filter((a) => a !== c);
    }
    expect(order).toEqual(['u-new', 'u-old', 'low', 'odd']);
  });
});

function AnnouncementsHarness({ version, fetch }: { version?: string; fetch: () => Promise<{ success: boolean; announcements: Announcement[] }> }) {
  const a = useAnnouncements({ appVersion: version, fetchDelay: 3000, fetchAnnouncements: fetch });
  return (
    <I18nextProvider i18n={i18n}>
      <AnnouncementModal
        announcement={a.currentAnnouncement}
        onClose={a.dismissCurrent}
        remainingCount={a.unreadAnnouncements.length - 1}
      />
    </I18nextProvider>
  );
}

const title = () => document.querySelector('.modal-title')?.textContent ?? null;
const remaining = () => document.querySelector('.announcement-modal__remaining')?.textContent ?? null;

describe('announcements dialog', () => {
  it('fetches once, 3 s after the version is known, and shows unread announcements one after the other', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    vi.setSystemTime(NOW);
    const fetch = vi.fn(async () => ({
      success: true,
      announcements: [
        ann({ id: 'old', priority: 'urgent', title: '旧的', created_at: '2025-05-01T00:00:00Z' }),
        ann({ id: 'new', priority: 'urgent', title: '新的', type: 'maintenance', created_at: '2025-05-20T00:00:00Z' }),
        ann({ id: 'gone', priority: 'urgent', expires_at: '2025-05-31T00:00:00Z' }),
        ann({ id: 'read', priority: 'urgent' }),
      ],
    }));
    window.localStorage.setItem(READ_ANNOUNCEMENTS_KEY, JSON.stringify(['read']));
    const { rerender } = render(<AnnouncementsHarness fetch={fetch} />);
    await act(async () => void vi.advanceTimersByTime(10_000));
    expect(fetch).not.toHaveBeenCalled(); // no version yet
    rerender(<AnnouncementsHarness version="2.9.1" fetch={fetch} />);
    await act(async () => void vi.advanceTimersByTime(2999));
    expect(fetch).not.toHaveBeenCalled();
    await act(async () => void vi.advanceTimersByTime(1));
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(title()).toBe('🔧 新的');
    expect(remaining()).toBe('还有 1 条未读公告');
    fireEvent.click(screen.getByRole('button', { name: '知道了' }));
    expect(title()).toBe('🎉 旧的');
    expect(remaining()).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'close' }));
    expect(title()).toBeNull();
    expect(JSON.parse(window.localStorage.getItem(READ_ANNOUNCEMENTS_KEY)!)).toEqual(['read', 'new', 'old']);
    // Expiry is judged at the fetch: nothing is fetched again in this page load.
    rerender(<AnnouncementsHarness version="2.9.1" fetch={fetch} />);
    await act(async () => void vi.advanceTimersByTime(60_000));
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it.each<[string, { success: boolean; announcements: Announcement[] }, string | null]>([
    ['a failed fetch shows nothing', { success: false, announcements: [] }, null],
    ['an unreadable read list reads as empty', { success: true, announcements: [ann({ id: 'x', title: '公告' })] }, '🎉 公告'],
  ])('%s', async (_name, answer, expected) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    window.localStorage.setItem(READ_ANNOUNCEMENTS_KEY, '{not json');
    render(<AnnouncementsHarness version="2.9.1" fetch={async () => answer} />);
    await act(async () => void vi.advanceTimersByTime(3000));
    expect(title()).toBe(expected);
  });

  it('paragraphs per line, an empty line kept; the action opens https addresses only through the shell', async () => {
    const bridge = installFakeBridge();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const onClose = vi.fn();
    const one = ann({ id: 'a', content: '第一行\n\n第三行', action_url: 'https://example.com/notes', action_text: '查看' });
    const { rerender } = render(<AnnouncementModal announcement={one} onClose={onClose} />);
    const paragraphs = [...screen.getByTestId('announcement-content').querySelectorAll('p')].map((p) => p.textContent);
    expect(paragraphs).toEqual(['第一行', '\u00a0', '第三行']);
    fireEvent.click(screen.getByRole('button', { name: '查看' }));
    expect(bridge.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://example.com/notes' }]);
    expect(onClose).toHaveBeenCalledTimes(1);

    for (const url of ['http://example.com/x', 'file:///etc/passwd', 'javascript:alert(1)', 'not a url']) {
      rerender(<AnnouncementModal announcement={{ ...one, action_url: url }} onClose={onClose} />);
      fireEvent.click(screen.getByRole('button', { name: '查看' }));
    }
    expect(bridge.callsOf('plugin:opener|open_url')).toHaveLength(1);
    expect(warn).toHaveBeenCalledTimes(4);

    rerender(<AnnouncementModal announcement={{ ...one, action_text: undefined }} onClose={onClose} />);
    expect(screen.queryByRole('button', { name: '查看' })).toBeNull();
  });
});

function VersionHarness({ version, fetch }: { version: string; fetch: () => Promise<{ success: true; data: VersionInfo } | { success: false; error: string }> }) {
  const v = useVersionCheck({ currentVersion: version, checkDelay: 4000, fetchVersionInfo: fetch });
  return (
    <I18nextProvider i18n={i18n}>
      <UpdateModal open={v.showUpdateModal} versionInfo={v.versionInfo} currentVersion={version} onClose={v.dismissModal} onSkip={v.skipVersion} />
    </I18nextProvider>
  );
}

async function runCheck(version: string, data: Partial<VersionInfo> | null, skipped?: string) {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  if (skipped !== undefined) window.localStorage.setItem(SKIPPED_VERSION_KEY, skipped);
  const fetch = vi.fn(async () =>
    data ? { success: true as const, data: data as VersionInfo } : { success: false as const, error: '接口未实现' },
  );
  const view = render(<VersionHarness version={version} fetch={fetch} />);
  await act(async () => void vi.advanceTimersByTime(4000));
  expect(fetch).toHaveBeenCalledTimes(1);
  return view;
}
const dialogOpen = () => document.querySelector('.update-modal__content') !== null;

describe('update check', () => {
  it.each<[string, string, Partial<VersionInfo> | null, string | undefined, boolean, string | null]>([
    ['a newer version opens the dialog', '2.9.1', { latest_version: '2.10.0' }, undefined, true, null],
    ['the same version: no dialog, a reached skipped version is removed', '2.9.1', { latest_version: '2.9.1' }, '2.9.1', false, null],
    ['the same version keeps a skipped version still ahead', '2.9.1', { latest_version: '2.9.1' }, '3.0.0', false, '3.0.0'],
    ['2.9 against 2.9.0: equal', '2.9', { latest_version: '2.9.0' }, undefined, false, null],
    ['the skipped version: no dialog', '2.9.1', { latest_version: '2.10.0' }, '2.10.0', false, '2.10.0'],
    ['a version newer than the skipped one opens it again', '2.9.1', { latest_version: '2.11.0' }, '2.10.0', true, '2.10.0'],
    ['no version endpoint: no dialog', '2.9.1', null, undefined, false, null],
    ['an answer without latest_version: no dialog', '2.9.1', { title: 'x' }, undefined, false, null],
  ])('%s', async (_name, version, data, skipped, open, storedAfter) => {
    await runCheck(version, data, skipped);
    expect(dialogOpen()).toBe(open);
    expect(window.localStorage.getItem(SKIPPED_VERSION_KEY)).toBe(storedAfter);
  });

  it('skip stores the version and closes; later only closes', async () => {
    const view = await runCheck('2.9.1', { latest_version: '2.10.0', body: '修复\n改进', published_at: '2025-05-01T00:00:00Z' });
    expect(document.querySelector('.update-modal__version')!.textContent).toBe('当前版本: 2.9.1 → 最新版本: 2.10.0');
    expect(document.querySelector('.modal-title')!.textContent).toBe('🎉 发现新版本');
    fireEvent.click(screen.getByRole('button', { name: '稍后提醒' }));
    expect(dialogOpen()).toBe(false);
    expect(window.localStorage.getItem(SKIPPED_VERSION_KEY)).toBeNull();
    view.unmount();
    await runCheck('2.9.1', { latest_version: '2.10.0' });
    expect(screen.getByTestId('update-content').textContent).toBe('新版本包含多项改进和修复，建议尽快更新。');
    fireEvent.click(screen.getByRole('button', { name: '跳过此版本' }));
    expect(dialogOpen()).toBe(false);
    expect(window.localStorage.getItem(SKIPPED_VERSION_KEY)).toBe('2.10.0');
  });

  it('download opens the https address in the browser and downloads nothing itself', async () => {
    const bridge = installFakeBridge();
    const onClose = vi.fn();
    render(
      <UpdateModal
        open
        versionInfo={{ latest_version: '3.0.0', download_url: 'https://example.com/setup.exe' }}
        currentVersion="2.9.1"
        onClose={onClose}
        onSkip={() => {}}
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: '立即下载' }));
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['plugin:opener|open_url']);
    expect(bridge.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://example.com/setup.exe' }]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

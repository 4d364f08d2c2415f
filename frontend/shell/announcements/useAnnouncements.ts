// The server's announcements that apply to this version and have not expired; the most important
// unread one is offered for the dialog, and what the user has read is remembered.
import { useCallback, useMemo, useRef, useState } from 'react';
import { logger } from '../logger';
import { readLocal } from '../storage';
import { fetchAnnouncements as defaultFetch, type Announcement } from '../../pipeline/serverClient';
import { compareVersions } from './version';
import { useDelayedOnce } from './useDelayedOnce';

export type { Announcement };

export const READ_ANNOUNCEMENTS_KEY = 'sorvanel_read_announcements';

export const PRIORITY_RANK: Readonly<Record<string, number>> = { urgent: 0, high: 1, normal: 2, low: 3 };
const OTHER_RANK = 99;
export const PRIORITY_COLORS: Readonly<Record<string, string>> = {
  urgent: '#ef4444',
  high: '#f97316',
  normal: '#3b82f6',
  low: '#6b7280',
};
export const DEFAULT_PRIORITY_COLOR = '#3b82f6';
export const TYPE_ICONS: Readonly<Record<string, string>> = { update: '🎉', maintenance: '🔧', promotion: '🎁' };
export const DEFAULT_TYPE_ICON = '📢';

const own = (table: Readonly<Record<string, unknown>>, key: unknown) =>
  typeof key === 'string' && Object.prototype.hasOwnProperty.call(table, key);
export const priorityRank = (p: unknown) => (own(PRIORITY_RANK, p) ? PRIORITY_RANK[p as string]! : OTHER_RANK);
export const priorityColor = (p: unknown) => (own(PRIORITY_COLORS, p) ? PRIORITY_COLORS[p as string]! : DEFAULT_PRIORITY_COLOR);
export const typeIcon = (t: unknown) => (own(TYPE_ICONS, t) ? TYPE_ICONS[t as string]! : DEFAULT_TYPE_ICON);

const timeOf = (text: unknown) => {
  const t = typeof text === 'string' ? Date.parse(text) : NaN;
  return Number.isNaN(t) ? -Infinity : t;
};
const present = (v: unknown): v is string => typeof v === 'string' && v !== '';

/**
 * Whether an announcement applies to the running version at `now`: not expired, inside its
 * version range, and complete enough to be shown (an id, a title and a content text).
 */
export function appliesTo(a: Announcement, version: string, now: number): boolean {
  if (!a || (typeof a.id !== 'string' && typeof a.id !== 'number')) return false;
  if (typeof a.title !== 'string' || typeof a.content !== 'string') return false;
  if (present(a.expires_at) && timeOf(a.expires_at) < now) return false;
  if (present(a.version_min) && compareVersions(version, a.version_min) < 0) return false;
  if (present(a.version_max) && compareVersions(version, a.version_max) > 0) return false;
  return true;
}

/** The unread announcement to show first: the highest priority, the newest among equals. */
export function pickCurrent(unread: readonly Announcement[]): Announcement | null {
  let best: Announcement | null = null;
  for (const a of unread) {
    if (
      !best ||
      priorityRank(a.priority) < priorityRank(best.priority) ||
      (priorityRank(a.priority) === priorityRank(best.priority) && timeOf(a.created_at) > timeOf(best.created_at))
    ) {
      best = a;
    }
  }
  return best;
}

function readReadList(): unknown[] {
  const raw = readLocal(READ_ANNOUNCEMENTS_KEY);
  if (raw === null) return [];
  try {
    const v: unknown = JSON.parse(raw);
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

export interface AnnouncementsOptions {
  /** The running version; nothing is fetched while it is unknown. */
  appVersion?: string | null;
  autoFetch?: boolean;
  fetchDelay?: number;
  fetchAnnouncements?: typeof defaultFetch;
}

export interface AnnouncementsState {
  unreadAnnouncements: Announcement[];
  currentAnnouncement: Announcement | null;
  markAsRead: (id: Announcement['id']) => void;
  dismissCurrent: () => void;
  refresh: () => Promise<void>;
}

export function useAnnouncements({
  appVersion,
  autoFetch = true,
  fetchDelay = 2000,
  fetchAnnouncements = defaultFetch,
}: AnnouncementsOptions): AnnouncementsState {
  const [announcements, setAnnouncements] = useState<Announcement[]>([]);
  const [readIds, setReadIds] = useState<unknown[]>(readReadList);
  const version = useRef(appVersion);
  version.current = appVersion;
  const fetcher = useRef(fetchAnnouncements);
  fetcher.current = fetchAnnouncements;

  const refresh = useCallback(async () => {
    const running = version.current;
    if (!running) return;
    try {
      const answer = await fetcher.current();
      if (!answer.success) return;
      const now = Date.now();
      const list = (Array.isArray(answer.announcements) ? answer.announcements : []).filter((a) => appliesTo(a, running, now));
      logger.debug(`[useAnnouncements] 获取到 ${list.length} 条有效公告`);
      setAnnouncements(list);
    } catch {
      // nothing is shown
    }
  }, []);

  useDelayedOnce(autoFetch && !!appVersion, fetchDelay, () => void refresh());

  const unreadAnnouncements = useMemo(() => announcements.filter((a) => !readIds.includes(a.id)), [announcements, readIds]);
  const currentAnnouncement = useMemo(() => pickCurrent(unreadAnnouncements), [unreadAnnouncements]);

  const markAsRead = useCallback((id: Announcement['id']) => {
    setReadIds((prev) => {
      if (prev.includes(id)) return prev;
      const next = [...prev, id];
      try {
        window.localStorage.setItem(READ_ANNOUNCEMENTS_KEY, JSON.stringify(next));
      } catch {
        // remembered for this page load only
      }
      return next;
    });
  }, []);

  const dismissCurrent = useCallback(() => {
    if (currentAnnouncement) markAsRead(currentAnnouncement.id);
  }, [currentAnnouncement, markAsRead]);

  return { unreadAnnouncements, currentAnnouncement, markAsRead, dismissCurrent, refresh };
}

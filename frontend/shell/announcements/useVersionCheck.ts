// Compares the server's newest version with the running one and opens the update dialog,
// unless the user chose to skip that version.
import { useCallback, useRef, useState } from 'react';
import { logger } from '../logger';
import { readLocal } from '../storage';
import { fetchVersionInfo as defaultFetch, type VersionInfo } from '../../pipeline/serverClient';
import { compareVersions } from './version';
import { useDelayedOnce } from './useDelayedOnce';

export type { VersionInfo };

export const SKIPPED_VERSION_KEY = 'sorvanel_skipped_version';

export interface VersionCheckOptions {
  /** The running version; nothing is checked while it is unknown. */
  currentVersion?: string | null;
  autoCheck?: boolean;
  checkDelay?: number;
  fetchVersionInfo?: typeof defaultFetch;
}

export interface VersionCheckState {
  versionInfo: VersionInfo | null;
  showUpdateModal: boolean;
  skipVersion: () => void;
  dismissModal: () => void;
  checkForUpdates: () => Promise<void>;
}

function removeSkipped(): void {
  try {
    window.localStorage.removeItem(SKIPPED_VERSION_KEY);
  } catch {
    // nothing to do
  }
}

export function useVersionCheck({
  currentVersion,
  autoCheck = true,
  checkDelay = 3000,
  fetchVersionInfo = defaultFetch,
}: VersionCheckOptions): VersionCheckState {
  const [versionInfo, setVersionInfo] = useState<VersionInfo | null>(null);
  const [showUpdateModal, setShowUpdateModal] = useState(false);
  const current = useRef(currentVersion);
  current.current = currentVersion;
  const fetcher = useRef(fetchVersionInfo);
  fetcher.current = fetchVersionInfo;

  const checkForUpdates = useCallback(async () => {
    const running = current.current;
    if (!running) return;
    try {
      const answer = await fetcher.current();
      // An answer without the newest version's text cannot be compared.
      if (!answer.success || !answer.data || typeof answer.data.latest_version !== 'string' || answer.data.latest_version === '') {
        logger.debug('[useVersionCheck] 版本检测失败:', answer.success ? '缺少 latest_version' : answer.error);
        return;
      }
      const info = answer.data;
      setVersionInfo(info);
      const latest = info.latest_version;
      const skipped = readLocal(SKIPPED_VERSION_KEY);
      if (compareVersions(running, latest) < 0) {
        if (latest !== skipped) {
          logger.debug(`[useVersionCheck] 发现新版本 ${latest}，当前版本 ${running}`);
          setShowUpdateModal(true);
        } else {
          logger.debug(`[useVersionCheck] 新版本 ${latest} 已被跳过`);
        }
      } else {
        if (skipped && compareVersions(running, skipped) >= 0) removeSkipped();
        logger.debug(`[useVersionCheck] 当前版本 ${running} 已是最新`);
      }
    } catch {
      // nothing changes
    }
  }, []);

  useDelayedOnce(autoCheck && !!currentVersion, checkDelay, () => void checkForUpdates());

  const skipVersion = useCallback(() => {
    if (versionInfo) {
      try {
        window.localStorage.setItem(SKIPPED_VERSION_KEY, versionInfo.latest_version);
      } catch {
        // skipped for this page load only
      }
      logger.debug(`[useVersionCheck] 跳过版本 ${versionInfo.latest_version}`);
    }
    setShowUpdateModal(false);
  }, [versionInfo]);

  const dismissModal = useCallback(() => setShowUpdateModal(false), []);

  return { versionInfo, showUpdateModal, skipVersion, dismissModal, checkForUpdates };
}

import { useTranslation } from 'react-i18next';
import { Button, Modal } from '../../pages/components';
import { formatDate, openServerLink } from './links';
import { Paragraphs } from './Paragraphs';
import type { VersionInfo } from './useVersionCheck';

export interface UpdateModalProps {
  open: boolean;
  versionInfo: VersionInfo | null;
  currentVersion: string;
  onClose: () => void;
  onSkip: () => void;
}

/**
 * The news of a newer version. Its download button only opens the address in the system's
 * browser; the program downloads and starts nothing itself.
 */
export function UpdateModal({ open, versionInfo, currentVersion, onClose, onSkip }: UpdateModalProps) {
  const { t } = useTranslation();
  if (!versionInfo) return null;
  const downloadUrl = versionInfo.download_url;
  return (
    <Modal
      open={open}
      onClose={onClose}
      width={480}
      maskClosable={false}
      statusColor="#10b981"
      title={`🎉 ${versionInfo.title || t('update.newVersionAvailable')}`}
      footer={
        <div className="update-modal__footer" style={{ flex: 1 }}>
          <div className="update-modal__meta">
            <span className="update-modal__version">
              {t('update.versionInfo', { current: currentVersion, latest: versionInfo.latest_version })}
            </span>
            {versionInfo.published_at && <span className="update-modal__date">{formatDate(versionInfo.published_at)}</span>}
          </div>
          <div className="update-modal__actions">
            <Button size="small" variant="secondary" onClick={onSkip}>
              {t('update.skipVersion')}
            </Button>
            <Button size="small" onClick={onClose}>
              {t('update.later')}
            </Button>
            {downloadUrl && (
              <Button
                size="small"
                variant="primary"
                onClick={() => {
                  openServerLink(downloadUrl);
                  onClose();
                }}
              >
                {t('update.download')}
              </Button>
            )}
          </div>
        </div>
      }
    >
      <div className="update-modal__content" data-testid="update-content">
        <Paragraphs text={versionInfo.body || t('update.defaultBody')} />
      </div>
    </Modal>
  );
}

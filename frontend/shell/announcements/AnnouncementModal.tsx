import { useTranslation } from 'react-i18next';
import { Button, Modal } from '../../pages/components';
import { formatDate, openServerLink } from './links';
import { Paragraphs } from './Paragraphs';
import { priorityColor, typeIcon, type Announcement } from './useAnnouncements';

export interface AnnouncementModalProps {
  announcement: Announcement | null;
  onClose: () => void;
  remainingCount?: number;
}

/** The most important unread announcement. Closing it in any way marks it as read. */
export function AnnouncementModal({ announcement, onClose, remainingCount = 0 }: AnnouncementModalProps) {
  const { t } = useTranslation();
  if (!announcement) return null;
  const { action_url: actionUrl, action_text: actionText } = announcement;
  return (
    <Modal
      open
      onClose={onClose}
      width={480}
      maskClosable={false}
      statusColor={priorityColor(announcement.priority)}
      title={`${typeIcon(announcement.type)} ${announcement.title}`}
      footer={
        <div className="announcement-modal__footer" style={{ flex: 1 }}>
          <div className="announcement-modal__meta">
            <span className="announcement-modal__date">{formatDate(announcement.created_at)}</span>
            {remainingCount > 0 && (
              <span className="announcement-modal__remaining">{t('announcement.remaining', { count: remainingCount })}</span>
            )}
          </div>
          <div className="announcement-modal__actions">
            {actionUrl && actionText && (
              <Button
                size="small"
                onClick={() => {
                  openServerLink(actionUrl);
                  onClose();
                }}
              >
                {actionText}
              </Button>
            )}
            <Button size="small" onClick={onClose}>
              {t('announcement.gotIt')}
            </Button>
          </div>
        </div>
      }
    >
      <div className="announcement-modal__content" data-testid="announcement-content">
        <Paragraphs text={announcement.content} />
      </div>
    </Modal>
  );
}

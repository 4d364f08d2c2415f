import { useEffect, useState, type CSSProperties, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { getVersion, openUrl } from '../../bridge';
import { Card, Modal } from '../components';
import './HelpPage.css';

/** Where the link cards lead. Placeholders: there is no documentation site or group yet. */
export const HELP_LINKS = {
  docs: 'https://sorvanel.example.com/docs',
  community: 'https://community.example.com/sorvanel',
} as const;

/** The community group's QR picture among the page's assets. */
export const COMMUNITY_QR_PICTURE = '/wechat-group.png';

const ICON = { width: 26, height: 26, viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor', strokeWidth: 2, strokeLinecap: 'round', strokeLinejoin: 'round' } as const;

function DocumentIcon() {
  return (
    <svg {...ICON} aria-hidden="true">
      <path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z" />
      <path d="M14 2v6h6" />
      <path d="M8 13h8M8 17h8M8 9h2" />
    </svg>
  );
}

function PlaneIcon() {
  return (
    <svg {...ICON} aria-hidden="true">
      <circle cx="12" cy="12" r="10" />
      <path d="m17 7-10 4.5 4 1.5 1.5 4z" />
      <path d="m11 13 6-6" />
    </svg>
  );
}

function BubblesIcon() {
  return (
    <svg {...ICON} aria-hidden="true">
      <path d="M14 9a2 2 0 0 1-2 2H6l-4 4V4a2 2 0 0 1 2-2h8a2 2 0 0 1 2 2z" />
      <path d="M18 9h2a2 2 0 0 1 2 2v11l-4-4h-6a2 2 0 0 1-2-2v-1" />
    </svg>
  );
}

interface LinkCard {
  id: string;
  title: string;
  desc: string;
  color: string;
  icon: ReactNode;
  onClick: () => void;
}

const openLink = (url: string) => {
  openUrl(url).catch((err: unknown) => console.error('Cannot open link:', err));
};

const COLUMN: CSSProperties = { maxWidth: 900, margin: '0 auto', display: 'flex', flexDirection: 'column', gap: 24 };
const LINE: CSSProperties = { margin: 0, fontSize: 14, lineHeight: 1.8, color: 'var(--text-primary)' };

/** The help page: version, documentation and community links, quick start and questions. */
export function HelpPage() {
  const { t } = useTranslation();
  const [version, setVersion] = useState('0.0.0');
  const [qrOpen, setQrOpen] = useState(false);

  useEffect(() => {
    let alive = true;
    getVersion()
      .then((v) => alive && setVersion(v))
      .catch((err: unknown) => console.error('[HelpPage] 获取版本号失败:', err));
    return () => {
      alive = false;
    };
  }, []);

  const cards: LinkCard[] = [
    { id: 'docs', title: t('helpPage.docsTitle'), desc: t('helpPage.docsDesc'), color: '#10b981', icon: <DocumentIcon />, onClick: () => openLink(HELP_LINKS.docs) },
    { id: 'qq', title: t('helpPage.qqTitle'), desc: t('helpPage.qqDesc'), color: '#12b7f5', icon: <PlaneIcon />, onClick: () => openLink(HELP_LINKS.community) },
    { id: 'wechat', title: t('helpPage.wechatTitle'), desc: t('helpPage.wechatDesc'), color: '#07c160', icon: <BubblesIcon />, onClick: () => setQrOpen(true) },
  ];

  return (
    <div style={COLUMN} data-testid="help-page">
      <header style={{ textAlign: 'center' }}>
        <h1 style={{ margin: 0, fontSize: 28, fontWeight: 700, color: 'var(--theme-text, #1e293b)' }}>{t('helpPage.title')}</h1>
        <div data-testid="help-version" style={{ marginTop: 6, fontSize: 13, color: 'var(--text-muted)' }}>
          v{version}
        </div>
        <p style={{ margin: '10px auto 0', maxWidth: 680, fontSize: 14, lineHeight: 1.7, color: 'var(--text-secondary)' }}>{t('helpPage.subtitle')}</p>
      </header>

      <div className="help-links">
        {cards.map((card) => (
          <div
            key={card.id}
            className="help-link"
            data-link={card.id}
            role="button"
            tabIndex={0}
            onClick={card.onClick}
            onKeyDown={(e) => {
              if (e.key === 'Enter' || e.key === ' ') {
                e.preventDefault();
                card.onClick();
              }
            }}
          >
            <span className="help-link__badge" style={{ color: card.color, background: `${card.color}1f` }}>
              {card.icon}
            </span>
            <span className="help-link__title">{card.title}</span>
            <span className="help-link__desc">{card.desc}</span>
          </div>
        ))}
      </div>

      {/* No Escape: the dialog closes on its button or the mask only. */}
      <Modal open={qrOpen} onClose={() => setQrOpen(false)} title={t('helpPage.wechatQrTitle')} width={360}>
        <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 12 }} data-testid="qr-dialog">
          <img src={COMMUNITY_QR_PICTURE} alt={t('helpPage.wechatQrTitle')} width={240} height={240} style={{ objectFit: 'contain' }} />
          <div style={{ fontSize: 13, color: 'var(--text-secondary)' }}>{t('helpPage.wechatScanTip')}</div>
        </div>
      </Modal>

      <Card title={t('helpPage.quickStartTitle')}>
        {[1, 2, 3, 4].map((n) => (
          <p key={n} style={LINE}>
            {t(`helpPage.quickStart${n}`)}
          </p>
        ))}
      </Card>

      <Card title={t('helpPage.faqTitle')}>
        <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
          {[1, 2, 3].map((n) => (
            <p key={n} style={LINE} data-faq={n}>
              <strong>Q:</strong> {t(`helpPage.faqQ${n}`)}
              <br />
              <strong>A:</strong> {t(`helpPage.faqA${n}`)}
            </p>
          ))}
        </div>
      </Card>

      <p style={{ margin: 0, textAlign: 'center', fontSize: 12, color: 'var(--text-muted)' }}>{t('helpPage.moreHelp')}</p>
    </div>
  );
}

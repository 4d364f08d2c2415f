import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../pages/components/Button';
import { TitleBar } from './TitleBar';
import { LanguageCycleButton } from './LanguageCycleButton';
import { SETTINGS_TABS } from './settingsTabs';
import { StatusPill } from './StatusPill';
import { VersionLabel } from './VersionLabel';

export interface LayoutProps {
  activeNav: string;
  onNavChange: (id: string) => void;
  children?: ReactNode;
  settingsTab?: string;
  onSettingsTabChange?: (id: string) => void;
  currentLanguageCode?: string;
  currentLanguageName?: string;
  onLanguageChange?: (code: string) => void;
  isRecording?: boolean;
  recordingElapsedMs?: number;
  isTranscribing?: boolean;
  onRecordingCancelled?: number;
  onSessionTimeout?: number;
}

const NAV_ITEMS: readonly { id: string; labelKey: string }[] = [
  { id: 'home', labelKey: 'nav.home' },
  { id: 'history', labelKey: 'nav.history' },
  { id: 'file-transcribe', labelKey: 'nav.fileTranscribe' },
  { id: 'style', labelKey: 'nav.style' },
  { id: 'ai', labelKey: 'nav.industry' },
  { id: 'settings', labelKey: 'nav.settings' },
];

const HOLDER = { width: '55%' } as const;
const FULL = { width: '100%' } as const;
const NAV_COLUMN = {
  alignSelf: 'stretch',
  display: 'grid',
  gridTemplateColumns: 'minmax(55%, max-content)',
  justifyContent: 'center',
  gap: 8,
} as const;

/** The main window's frame: title bar, sidebar and the content area holding the page. */
export function Layout({
  activeNav,
  onNavChange,
  children,
  settingsTab = 'profile',
  onSettingsTabChange,
  currentLanguageCode = 'auto',
  currentLanguageName,
  onLanguageChange,
  isRecording = false,
  recordingElapsedMs = 0,
  isTranscribing = false,
  onRecordingCancelled,
  onSessionTimeout,
}: LayoutProps) {
  const { t } = useTranslation();
  const [settingsOpen, setSettingsOpen] = useState(false);

  return (
    <div style={{ display: 'flex', flexDirection: 'column', height: '100vh', background: 'var(--theme-bg)' }}>
      <TitleBar />
      <div style={{ display: 'flex', flex: 1, minHeight: 0, background: 'var(--theme-bg)' }}>
        <aside
          data-testid="sidebar"
          style={{
            width: 220,
            flexShrink: 0,
            boxSizing: 'border-box',
            background: 'var(--theme-sidebar-bg)',
            borderRight: '1px solid var(--border)',
            display: 'flex',
            flexDirection: 'column',
            padding: 16,
            overflowY: 'auto',
          }}
        >
          <LanguageCycleButton
            currentLanguageCode={currentLanguageCode}
            currentLanguageName={currentLanguageName}
            onLanguageChange={onLanguageChange}
          />
          <nav style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 8, marginTop: 8, flex: 1 }}>
            {/* One column for the six buttons: 55 % of the sidebar, or as wide as the longest
                label when that does not fit (English), so a label never spills out of its button. */}
            <div style={NAV_COLUMN}>
              {NAV_ITEMS.map((item) => (
                <div key={item.id}>
                  <Button
                    variant={activeNav === item.id ? 'primary' : 'default'}
                    style={FULL}
                    onClick={() => {
                      if (item.id === 'settings') setSettingsOpen((open) => !open);
                      onNavChange(item.id);
                    }}
                  >
                    <span style={{ fontWeight: 700, whiteSpace: 'nowrap' }}>{t(item.labelKey)}</span>
                  </Button>
                </div>
              ))}
            </div>
            {settingsOpen && (
              <div
                data-testid="settings-tabs"
                style={{ display: 'flex', flexDirection: 'column', alignItems: 'flex-end', alignSelf: 'stretch', gap: 6, marginTop: 6 }}
              >
                {SETTINGS_TABS.map((tab) => {
                  const Icon = tab.icon;
                  return (
                    <div key={tab.id} style={HOLDER}>
                      <Button
                        size="small"
                        variant={activeNav === 'settings' && settingsTab === tab.id ? 'primary' : 'default'}
                        style={FULL}
                        onClick={() => {
                          onSettingsTabChange?.(tab.id);
                          onNavChange('settings');
                        }}
                      >
                        <span style={{ display: 'inline-flex', alignItems: 'center', gap: 8, whiteSpace: 'nowrap' }}>
                          <Icon size={16} />
                          {t(tab.labelKey)}
                        </span>
                      </Button>
                    </div>
                  );
                })}
              </div>
            )}
          </nav>
          <StatusPill
            isRecording={isRecording}
            isTranscribing={isTranscribing}
            recordingElapsedMs={recordingElapsedMs}
            onRecordingCancelled={onRecordingCancelled}
            onSessionTimeout={onSessionTimeout}
          />
          <div style={{ ...HOLDER, marginTop: 12, alignSelf: 'center' }}>
            <Button size="small" variant={activeNav === 'help' ? 'primary' : 'default'} style={FULL} onClick={() => onNavChange('help')}>
              {t('nav.help')}
            </Button>
          </div>
          <VersionLabel />
        </aside>
        <main data-testid="content" style={{ flex: 1, minWidth: 0, padding: '20px 24px', overflowY: 'auto' }}>
          {children}
        </main>
      </div>
    </div>
  );
}

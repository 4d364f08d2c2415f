import { useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { Card } from '../../pages/components/Card';
import { useSettingsState } from '../settings/SettingsProvider';
import { FONT_PRESETS } from '../settings/appSettings';
import { SKINS, applySkin, getSavedSkin } from '../skins';
import { UI_LOCALES, changeUiLocale, getUiLocale } from '../i18n';
import { flagUrl } from '../flags';

const DESC: CSSProperties = { color: 'var(--text-secondary)', fontSize: 13, margin: '0 0 16px' };

function choiceStyle(chosen: boolean): CSSProperties {
  return {
    border: chosen ? '2px solid var(--accent)' : '2px solid var(--border)',
    background: chosen ? 'var(--switch-active-bg)' : 'var(--neu-bg)',
    borderRadius: 12,
    transition: 'all 0.2s',
    cursor: 'pointer',
    fontFamily: 'inherit',
  };
}

function nameColor(chosen: boolean) {
  return chosen ? 'var(--switch-active-text)' : 'var(--text-primary)';
}

/** The theme tab: skin, interface language and global font, each effective at once. */
export function ThemeSettings() {
  const { t } = useTranslation();
  const { settings, setFontPreset } = useSettingsState();
  const [skin, setSkin] = useState(getSavedSkin);
  const [locale, setLocale] = useState(getUiLocale);
  const fontPreset = settings.fontPreset;

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 16 }}>
      <Card title={t('themeSettings.theme')}>
        <p style={DESC}>{t('themeSettings.themeDesc')}</p>
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 16 }}>
          {SKINS.map((s) => {
            const chosen = skin === s.id;
            return (
              <div
                key={s.id}
                role="button"
                aria-pressed={chosen}
                data-skin-choice={s.id}
                onClick={() => {
                  applySkin(s.id);
                  setSkin(s.id);
                }}
                style={{
                  minWidth: 140,
                  padding: 16,
                  borderRadius: 12,
                  textAlign: 'center',
                  cursor: 'pointer',
                  background: s.preview.bg,
                  border: chosen ? '2px solid var(--accent)' : '2px solid rgba(0,0,0,0.1)',
                  transition: 'all 0.2s',
                }}
              >
                <div
                  style={{
                    height: 60,
                    borderRadius: 8,
                    boxShadow: '0 2px 8px rgba(0,0,0,0.1)',
                    marginBottom: 12,
                    display: 'flex',
                    gap: 4,
                    overflow: 'hidden',
                  }}
                >
                  <div style={{ width: 24, background: s.preview.sidebar }} />
                  <div style={{ flex: 1, background: s.preview.container }} />
                </div>
                <div style={{ fontSize: 14, color: s.preview.text, fontWeight: chosen ? 600 : 400 }}>
                  {chosen ? '✓ ' : ''}
                  {t(`skins.${s.id}`)}
                </div>
              </div>
            );
          })}
        </div>
      </Card>

      <Card title={t('themeSettings.language')}>
        <p style={DESC}>{t('themeSettings.languageDesc')}</p>
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 12 }}>
          {UI_LOCALES.map((l) => {
            const chosen = locale === l.code;
            const flag = flagUrl(l.flag);
            return (
              <button
                key={l.code}
                type="button"
                aria-pressed={chosen}
                onClick={() => {
                  changeUiLocale(l.code);
                  setLocale(l.code);
                }}
                style={{
                  ...choiceStyle(chosen),
                  minWidth: 140,
                  padding: '12px 20px',
                  display: 'flex',
                  alignItems: 'center',
                  gap: 10,
                }}
              >
                {flag && <img src={flag} alt={l.name} width={24} height={18} style={{ objectFit: 'cover', borderRadius: 3 }} />}
                <span style={{ fontSize: 14, color: nameColor(chosen), fontWeight: chosen ? 600 : 500 }}>{l.name}</span>
              </button>
            );
          })}
        </div>
      </Card>

      <Card title={t('themeSettings.font')}>
        <p style={DESC}>{t('themeSettings.fontDesc')}</p>
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 10 }}>
          {FONT_PRESETS.map((f) => {
            const chosen = fontPreset === f.id;
            return (
              <button
                key={f.id}
                type="button"
                aria-pressed={chosen}
                onClick={() => setFontPreset(f.id)}
                style={{ ...choiceStyle(chosen), minWidth: 120, padding: '10px 16px', textAlign: 'left' }}
              >
                <div style={{ fontSize: 15, fontFamily: f.fontFamily, fontWeight: chosen ? 600 : 500, color: nameColor(chosen) }}>
                  {t(`fontPresets.${f.id}`)}
                </div>
                <div
                  style={{
                    fontSize: 11,
                    marginTop: 2,
                    color: chosen ? 'var(--switch-active-text)' : 'var(--text-muted)',
                    opacity: chosen ? 0.8 : 1,
                  }}
                >
                  {t(`fontPresets.${f.id}Desc`)}
                </div>
              </button>
            );
          })}
        </div>
        <div
          style={{
            marginTop: 16,
            padding: '16px 20px',
            borderRadius: 12,
            background: 'var(--neu-secondary-bg, #f1f5f9)',
            boxShadow: 'inset 2px 2px 4px var(--neu-shadow-dark, #c5c5c5), inset -2px -2px 4px var(--neu-shadow-light, #ffffff)',
          }}
        >
          <div style={{ fontSize: 13, color: 'var(--text-muted)', marginBottom: 8 }}>{t('themeSettings.preview')}</div>
          <div style={{ fontSize: 16, lineHeight: 1.6, color: 'var(--text-primary)' }}>索瓦 Sorvanel - 语音转文字工具</div>
          <div style={{ fontSize: 14, color: 'var(--text-secondary)', marginTop: 4 }}>
            The quick brown fox jumps over the lazy dog. 0123456789
          </div>
        </div>
      </Card>
    </div>
  );
}

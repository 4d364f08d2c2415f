import { useCallback, useEffect, useRef, useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { Alert, Button, Card, NeuInput, Switch } from '../components';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { AppEvents, eventBus } from '../../shell/eventBus';
import { useToast } from '../../shell/toast/ToastProvider';
import {
  INDUSTRY_PRESETS,
  domainName,
  emptyIndustryConfig,
  isPresetChoice,
  presetName,
  readIndustryConfig,
  saveIndustryConfig,
  selectionNames,
  type IndustryChoice,
  type IndustryConfig,
  type PresetChoice,
} from './industryConfig';

/** One chip of the industry list: a preset by id, or a custom industry by name. */
type ListEntry = { preset: string; name: string } | { preset?: undefined; name: string };

const COLUMN: CSSProperties = { display: 'flex', flexDirection: 'column', gap: 16 };
const WRAP_ROW: CSSProperties = { display: 'flex', flexWrap: 'wrap', gap: 8 };
const INPUT_ROW: CSSProperties = { display: 'flex', alignItems: 'center', gap: 8, marginTop: 12 };
const INSET: CSSProperties = {
  background: 'var(--neu-bg)',
  boxShadow: 'var(--neu-shadow-inset)',
  borderRadius: 10,
  padding: 12,
};
const CHIP: CSSProperties = {
  display: 'inline-flex',
  alignItems: 'center',
  gap: 6,
  padding: '4px 10px',
  borderRadius: 14,
  fontSize: 13,
  background: 'var(--theme-container-bg)',
  color: 'var(--text-primary)',
  boxShadow: '2px 2px 4px var(--neu-shadow-dark), -2px -2px 4px var(--neu-shadow-light)',
};
const BADGE: CSSProperties = {
  position: 'absolute',
  top: -5,
  right: -5,
  zIndex: 2,
  width: 14,
  height: 14,
  padding: 0,
  border: 'none',
  borderRadius: '50%',
  background: 'var(--error, #ef4444)',
  color: '#ffffff',
  fontSize: 10,
  lineHeight: '14px',
  textAlign: 'center',
  cursor: 'pointer',
};
const REMOVE: CSSProperties = {
  border: 'none',
  background: 'transparent',
  color: 'var(--text-muted)',
  cursor: 'pointer',
  padding: 0,
  fontSize: 14,
  lineHeight: 1,
};

const sameChoice = (a: IndustryChoice, entry: ListEntry) =>
  entry.preset !== undefined ? isPresetChoice(a) && a.id === entry.preset : !isPresetChoice(a) && a.industry === entry.name;

interface AddRowProps {
  value: string;
  onChange: (text: string) => void;
  onAdd: () => void;
  placeholder: string;
  maxWidth: number;
  testId: string;
}

/** A text field with its add button; Enter adds nothing, only the button does. */
function AddRow({ value, onChange, onAdd, placeholder, maxWidth, testId }: AddRowProps) {
  const { t } = useTranslation();
  return (
    <div style={INPUT_ROW}>
      <NeuInput size="small" value={value} onChange={onChange} placeholder={placeholder} style={{ flex: 1, maxWidth }} data-testid={testId} />
      <Button size="small" disabled={value.trim() === ''} onClick={onAdd}>
        {t('common.add')}
      </Button>
    </div>
  );
}

/** The industry vocabulary page: industries and their fields, custom industries and terms. */
export function IndustryPage() {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const [initial] = useState(readIndustryConfig);
  const [config, setConfig] = useState<IndustryConfig>(initial.config);
  const [industryInput, setIndustryInput] = useState('');
  const [termInput, setTermInput] = useState('');
  const [confirmingReset, setConfirmingReset] = useState(false);

  const persist = useCallback(
    (next: IndustryConfig) => {
      // The shown state stays as the user made it; readers keep the last stored record.
      if (!saveIndustryConfig(next)) showToast('error', t('industryPage.saveFailed'), 5000);
      eventBus.emit(AppEvents.INDUSTRY_CONFIG_CHANGED);
    },
    [showToast, t],
  );

  const commit = (next: IndustryConfig) => {
    setConfig(next);
    persist(next);
  };

  // Opening writes the record back once (an older record by names is then stored by ids); one that
  // could not be read is left as it is until the user changes something.
  const opened = useRef(false);
  useEffect(() => {
    if (opened.current) return;
    opened.current = true;
    if (initial.readable) persist(initial.config);
  }, [initial, persist]);

  const entries: ListEntry[] = [
    ...INDUSTRY_PRESETS.map((p) => ({ preset: p.id, name: presetName(t, p.id) })),
    ...config.customIndustries.map((name) => ({ name })),
  ];
  const isOn = (entry: ListEntry) => config.selections.some((c) => sameChoice(c, entry));

  const toggleIndustry = (entry: ListEntry) => {
    const selections = isOn(entry)
      ? config.selections.filter((c) => !sameChoice(c, entry))
      : [...config.selections, entry.preset !== undefined ? { id: entry.preset, domains: [] } : { industry: entry.name, domains: [] }];
    commit({ ...config, selections });
  };

  const toggleDomain = (choice: PresetChoice, domain: string) => {
    const domains = choice.domains.includes(domain) ? choice.domains.filter((d) => d !== domain) : [...choice.domains, domain];
    commit({ ...config, selections: config.selections.map((c) => (c === choice ? { ...choice, domains } : c)) });
  };

  const addIndustry = () => {
    const name = industryInput.trim();
    if (name === '' || entries.some((e) => e.name === name)) return;
    commit({ ...config, customIndustries: [...config.customIndustries, name] });
    setIndustryInput('');
  };

  const removeIndustry = (name: string) => {
    commit({
      ...config,
      customIndustries: config.customIndustries.filter((n) => n !== name),
      selections: config.selections.filter((c) => !sameChoice(c, { name })),
    });
  };

  const addTerm = () => {
    const term = termInput.trim();
    if (term === '' || config.customTerms.includes(term)) return;
    commit({ ...config, customTerms: [...config.customTerms, term] });
    setTermInput('');
  };

  const resetAll = () => {
    setConfirmingReset(false);
    commit(emptyIndustryConfig());
  };

  const presetChoices = config.selections.filter(isPresetChoice);
  const shownSelections = config.selections.map((c) => selectionNames(c, t));
  const nothingChosen = config.selections.length === 0 && config.customTerms.length === 0;

  return (
    <div style={COLUMN} data-testid="industry-page">
      <Card title={t('industryPage.selectIndustry')}>
        <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 12, marginBottom: 12 }}>
          <span style={{ fontSize: 12, color: 'var(--text-secondary)' }}>{t('industryPage.selectIndustryHint')}</span>
          <Button size="small" onClick={() => setConfirmingReset(true)}>
            {t('industryPage.resetAll')}
          </Button>
        </div>
        <div style={WRAP_ROW} data-testid="industry-list">
          {entries.map((entry) => (
            <span
              key={entry.preset !== undefined ? `preset:${entry.preset}` : `custom:${entry.name}`}
              style={{ position: 'relative', display: 'inline-block' }}
              data-industry={entry.preset ?? entry.name}
              data-on={isOn(entry)}
            >
              <Switch size="small" showIcon={false} label={entry.name} checked={isOn(entry)} onChange={() => toggleIndustry(entry)} />
              {entry.preset === undefined && (
                <button type="button" style={BADGE} aria-label={`${t('common.delete')} ${entry.name}`} onClick={() => removeIndustry(entry.name)}>
                  ×
                </button>
              )}
            </span>
          ))}
        </div>
        <AddRow
          value={industryInput}
          onChange={setIndustryInput}
          onAdd={addIndustry}
          placeholder={t('industryPage.addCustomIndustryPlaceholder')}
          maxWidth={180}
          testId="custom-industry-input"
        />
        {presetChoices.map((choice) => {
          const preset = INDUSTRY_PRESETS.find((p) => p.id === choice.id)!;
          return (
            <div key={choice.id} style={{ ...INSET, marginTop: 12 }} data-domains-of={choice.id}>
              <div style={{ fontSize: 13, fontWeight: 600, marginBottom: 8, color: 'var(--text-primary)' }}>
                {presetName(t, choice.id)} - {t('industryPage.subDomains')}
              </div>
              <div style={WRAP_ROW}>
                {preset.domains.map((d) => (
                  <span key={d} data-domain={d} data-on={choice.domains.includes(d)}>
                    <Switch
                      size="small"
                      showIcon={false}
                      label={domainName(t, choice.id, d)}
                      checked={choice.domains.includes(d)}
                      onChange={() => toggleDomain(choice, d)}
                    />
                  </span>
                ))}
              </div>
            </div>
          );
        })}
      </Card>

      <Card title={t('industryPage.customTerms')}>
        <div style={{ fontSize: 12, color: 'var(--text-secondary)', marginBottom: 10 }}>{t('industryPage.customTermsHint')}</div>
        {config.customTerms.length > 0 && (
          <div style={WRAP_ROW} data-testid="custom-terms">
            {config.customTerms.map((term) => (
              <span key={term} style={CHIP} data-term={term}>
                {term}
                <button
                  type="button"
                  style={REMOVE}
                  aria-label={`${t('common.delete')} ${term}`}
                  onClick={() => commit({ ...config, customTerms: config.customTerms.filter((x) => x !== term) })}
                >
                  ×
                </button>
              </span>
            ))}
          </div>
        )}
        <AddRow
          value={termInput}
          onChange={setTermInput}
          onAdd={addTerm}
          placeholder={t('industryPage.customTermsPlaceholder')}
          maxWidth={280}
          testId="custom-term-input"
        />
      </Card>

      <Card title={t('industryPage.currentConfig')}>
        <div style={{ ...INSET, minHeight: 40, boxSizing: 'border-box' }} data-testid="industry-summary">
          {nothingChosen ? (
            <span style={{ fontSize: 13, color: 'var(--text-muted)' }}>{t('industryPage.notSelected')}</span>
          ) : (
            <div style={WRAP_ROW}>
              {shownSelections.map((s, i) => (
                <span key={i} style={CHIP}>
                  {s.industry}
                  {s.domains.length > 0 && <span style={{ color: 'var(--accent)' }}>{`> ${s.domains.join(', ')}`}</span>}
                </span>
              ))}
              {config.customTerms.length > 0 && (
                <span style={CHIP}>{`${t('industryPage.termsLabel')} > ${config.customTerms.join(', ')}`}</span>
              )}
            </div>
          )}
        </div>
        <div style={{ marginTop: 12 }}>
          <Alert type="info">{t('industryPage.configNote')}</Alert>
        </div>
      </Card>

      <ConfirmDialog
        open={confirmingReset}
        title={t('industryPage.resetAll')}
        message={t('industryPage.resetAllConfirm')}
        confirmText={t('industryPage.resetAll')}
        onConfirm={resetAll}
        onCancel={() => setConfirmingReset(false)}
      />
    </div>
  );
}

import { useCallback, useEffect, useRef, useState, type CSSProperties, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke, isInShell, openUrl } from '../bridge';
import { Alert, Button, Card, NeuInput, Switch } from '../pages/components';
import { logger } from '../shell/logger';
import { AiFeaturesCard } from './AiFeaturesCard';
import { cutMessage, editHiddenKey, maskKey } from './hiddenKey';
import {
  LLM_REGIONS,
  activateProvider,
  buildChatCompletionsUrl,
  buildLlmHeaders,
  getActiveProvider,
  getEffectiveProviderConfig,
  getProviderDefaults,
  getProvidersByRegion,
  hasProviderApiKey,
  loadLlmConfigs,
  resetAllProviderConfigs,
  resetProviderConfig,
  saveProviderSettings,
  type LlmProvider,
} from './llmConfig';
import { useTimedStatus } from './useTimedStatus';

type SaveStatus = 'idle' | 'saving' | 'success' | 'error';
type ResetStatus = 'idle' | 'resetting' | 'success' | 'error';
interface TestState {
  status: 'idle' | 'testing' | 'success' | 'error';
  message: string;
}

const TEST_IDLE: TestState = { status: 'idle', message: '' };
const EXAMPLE_BASE_URL = 'https://api.example.com/v1';
const GENERIC_KEY_HINT = 'Enter API Key';

const HINT: CSSProperties = { color: 'var(--text-secondary)', fontSize: 13, margin: '0 0 12px' };
const LABEL: CSSProperties = { display: 'block', fontSize: 14, fontWeight: 500, color: 'var(--text-primary)', marginBottom: 6 };
const SUCCESS: CSSProperties = { color: 'var(--success)', fontSize: 13 };
const ERROR: CSSProperties = { color: 'var(--error)', fontSize: 13 };

/** The result of a save or reset beside its buttons: nothing while idle or busy. */
function Outcome({ testId, status, success, error }: { testId: string; status: string; success: string; error: string }) {
  if (status === 'success')
    return (
      <span style={SUCCESS} data-testid={testId}>
        ✓ {success}
      </span>
    );
  if (status === 'error')
    return (
      <span style={ERROR} data-testid={testId}>
        {error}
      </span>
    );
  return null;
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/**
 * The test request sent from the page itself, when there is no desktop shell to send it. Answers
 * the message to show; a request that fails outright shows the failure as it prints.
 */
async function testFromPage(
  providerId: string,
  baseUrl: string,
  apiKey: string,
  modelId: string,
  started: number,
): Promise<TestState> {
  logger.debug('Browser mode, using frontend test connection');
  try {
    const response = await fetch(buildChatCompletionsUrl(baseUrl), {
      method: 'POST',
      headers: buildLlmHeaders(providerId, apiKey),
      body: JSON.stringify({ model: modelId, messages: [{ role: 'user', content: 'Hi' }], max_tokens: 5 }),
    });
    if (!response.ok) {
      const body = await response.text().catch(() => '');
      return { status: 'error', message: `Error: API 错误 (${response.status}): ${Array.from(body).slice(0, 100).join('')}` };
    }
    return { status: 'success', message: `连接成功 (${Math.round(performance.now() - started)}ms)` };
  } catch (err) {
    return { status: 'error', message: String(err) };
  }
}

/**
 * The "AI service" settings tab: the user's own language-model provider (region, provider, model,
 * base URL and key, with a connection test, save and resets) and the AI features of dictation.
 */
export function LlmSettings() {
  const { t } = useTranslation();
  const [region, setRegion] = useState('china');
  const [selected, setSelected] = useState<LlmProvider | null>(null);
  const [modelId, setModelId] = useState('');
  const [baseUrl, setBaseUrl] = useState('');
  const [apiKey, setApiKey] = useState('');
  const [appId, setAppId] = useState('');
  const [keyShown, setKeyShown] = useState(false);
  const [modelListOpen, setModelListOpen] = useState(false);
  const [restored, setRestored] = useState(false);
  const [saveStatus, setSaveStatus] = useTimedStatus<SaveStatus>('idle');
  const [resetStatus, setResetStatus] = useTimedStatus<ResetStatus>('idle');
  const [test, setTest] = useTimedStatus<TestState>(TEST_IDLE);
  // The active provider, to select once its region's list is shown.
  const pendingProvider = useRef<string | null>(null);
  const fieldsBlock = useRef<HTMLDivElement>(null);

  const providers = getProvidersByRegion(region);

  const selectProvider = useCallback(
    (provider: LlmProvider, activateInRegion?: string) => {
      setSelected(provider);
      const effective = getEffectiveProviderConfig(provider.id);
      const key = effective?.apiKey ?? '';
      setApiKey(key);
      setBaseUrl(effective?.baseUrl ?? '');
      setModelId(effective?.modelId ?? '');
      setAppId(effective?.appId ?? '');
      if (key !== '' && activateInRegion !== undefined) activateProvider(provider.id, activateInRegion);
      setSaveStatus('idle');
      setResetStatus('idle');
    },
    [setSaveStatus, setResetStatus],
  );

  // Show the region's providers, once more after the active provider has been restored.
  useEffect(() => {
    const list = getProvidersByRegion(region);
    if (list.length === 0) {
      setSelected(null);
      setBaseUrl('');
      setModelId('');
      setApiKey('');
      setAppId('');
      return;
    }
    const pending = pendingProvider.current;
    pendingProvider.current = null;
    selectProvider((pending !== null && list.find((p) => p.id === pending)) || list[0]);
  }, [region, restored, selectProvider]);

  // First show: the stored settings may still be loading, so the active provider is read after them.
  useEffect(() => {
    let live = true;
    void loadLlmConfigs().then(() => {
      if (!live) return;
      const active = getActiveProvider();
      if (active) {
        pendingProvider.current = active.providerId;
        setRegion(active.regionId);
      }
      setRestored(true);
    });
    return () => {
      live = false;
    };
  }, []);

  // A press anywhere outside the fields and the list closes the model list.
  useEffect(() => {
    if (!modelListOpen) return;
    const onPress = (e: globalThis.MouseEvent) => {
      if (fieldsBlock.current && !fieldsBlock.current.contains(e.target as Node)) setModelListOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [modelListOpen]);

  const onSave = () => {
    if (!selected) return;
    setSaveStatus('saving');
    const result = saveProviderSettings(selected.id, { apiKey, baseUrl, modelId, ...(appId !== '' ? { appId } : {}) });
    if (result.success) {
      activateProvider(selected.id, region);
      // The store keeps the key without surrounding blanks; show what it keeps.
      setApiKey(apiKey.trim());
      setSaveStatus('success', 2000);
    } else {
      setSaveStatus('error', 3000);
    }
  };

  const showDefaults = (provider: LlmProvider) => {
    const defaults = getProviderDefaults(provider.id);
    if (!defaults) return;
    setBaseUrl(defaults.baseUrl);
    setModelId(defaults.modelId);
  };

  const onResetCurrent = () => {
    if (!selected) return;
    setResetStatus('resetting');
    if (resetProviderConfig(selected.id).success) {
      showDefaults(selected);
      setResetStatus('success', 2000);
    } else {
      setResetStatus('error', 3000);
    }
  };

  const onResetAll = () => {
    setResetStatus('resetting');
    if (resetAllProviderConfigs().success) {
      if (selected) showDefaults(selected);
      setResetStatus('success', 2000);
    } else {
      setResetStatus('error', 3000);
    }
  };

  const onTest = async () => {
    if (!selected) return;
    if (apiKey === '') {
      setTest({ status: 'error', message: t('llmSettings.pleaseInputApiKey') }, 3000);
      return;
    }
    setTest({ status: 'testing', message: '' });
    const started = performance.now();
    // The key is tested as it would be saved: without surrounding blanks.
    const key = apiKey.trim();
    if (isInShell()) {
      try {
        const result = await invoke('test_provider_connection', {
          args: { providerType: 'llm', providerId: selected.id, baseUrl, apiKey: key, modelId },
        });
        setTest({ status: 'success', message: `连接成功 (${result.latency_ms}ms)` }, 3000);
      } catch (err) {
        setTest({ status: 'error', message: `Error: ${t('llmSettings.backendTestFailed')}: ${errorText(err)}` }, 5000);
      }
      return;
    }
    const result = await testFromPage(selected.id, baseUrl, key, modelId, started);
    setTest(result, result.status === 'success' ? 3000 : 5000);
  };

  const openKeyPage = (e: MouseEvent<HTMLAnchorElement>, url: string) => {
    if (!isInShell()) return;
    e.preventDefault();
    openUrl(url).catch((err: unknown) => console.error('[LLMSettings] 打开链接失败:', err));
  };

  const models = selected?.models ?? [];
  const regionDescKey = `llmRegions.${region}Desc`;
  const regionDesc = t(regionDescKey);

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 16 }} data-testid="llm-settings">
      <Card title={t('llmSettings.selectRegion')}>
        <p style={HINT}>{t('llmSettings.selectRegionDesc')}</p>
        <div style={{ display: 'flex', gap: 12, flexWrap: 'wrap' }} data-testid="llm-regions">
          {LLM_REGIONS.map((r) => (
            <Switch
              key={r.id}
              checked={region === r.id}
              onChange={() => setRegion(r.id)}
              label={`${r.icon} ${t(`llmRegions.${r.id}`)}`}
              showIcon={false}
            />
          ))}
        </div>
      </Card>

      <Card>
        <div style={{ display: 'flex', alignItems: 'baseline', gap: 12, marginBottom: 12 }}>
          <h3 style={{ margin: 0, fontSize: 16, fontWeight: 600, color: 'var(--theme-text, #1e293b)' }}>
            {t('llmSettings.selectProvider')}
          </h3>
          {regionDesc !== regionDescKey && <span style={{ fontSize: 12, color: 'var(--text-muted)' }}>{regionDesc}</span>}
        </div>
        {providers.length === 0 ? (
          <Alert type="info">{t('llmSettings.fillCustomUrl')}</Alert>
        ) : (
          <div style={{ display: 'flex', flexWrap: 'wrap', gap: 12 }} data-testid="llm-providers">
            {providers.map((p) => {
              const chosen = selected?.id === p.id;
              return (
                <div
                  key={p.id}
                  role="button"
                  aria-pressed={chosen}
                  data-provider={p.id}
                  onClick={() => selectProvider(p, region)}
                  style={{
                    position: 'relative',
                    minWidth: 100,
                    padding: chosen ? '10px 14px' : '11px 15px',
                    borderRadius: 10,
                    border: chosen ? '2px solid var(--accent)' : '1px solid var(--border)',
                    background: 'var(--neu-bg)',
                    cursor: 'pointer',
                    transition: 'border-color 0.2s',
                  }}
                >
                  <div style={{ fontWeight: 700, fontSize: 14, color: 'var(--text-primary)' }}>{p.name}</div>
                  <div style={{ fontSize: 11, color: 'var(--text-muted)', marginTop: 4 }}>{t(`llmProviders.${p.id}`)}</div>
                  {hasProviderApiKey(p.id) && (
                    <span
                      data-testid="key-badge"
                      style={{
                        position: 'absolute',
                        top: -6,
                        right: -6,
                        width: 18,
                        height: 18,
                        borderRadius: '50%',
                        background: 'var(--success)',
                        color: '#fff',
                        fontSize: 11,
                        lineHeight: '18px',
                        textAlign: 'center',
                      }}
                    >
                      ✓
                    </span>
                  )}
                </div>
              );
            })}
          </div>
        )}
      </Card>

      <Card title={t('llmSettings.apiConfig')}>
        <div ref={fieldsBlock} style={{ position: 'relative', marginBottom: 16 }}>
          <div style={{ display: 'flex', gap: 16, flexWrap: 'wrap' }}>
            <div style={{ flex: '0 0 45%', minWidth: 200 }}>
              <label style={LABEL}>{t('llmSettings.modelName')}</label>
              <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
                <NeuInput
                  value={modelId}
                  onChange={setModelId}
                  placeholder={models[0]?.id ?? t('llmSettings.inputModelName')}
                  style={{ flex: 1 }}
                  data-testid="llm-model"
                />
                {models.length > 0 && (
                  <Button size="small" onClick={() => setModelListOpen((open) => !open)}>
                    {t('llmSettings.select')} ▼
                  </Button>
                )}
              </div>
            </div>
            <div style={{ flex: 1, minWidth: 200 }}>
              <label style={LABEL}>
                Base URL
                {region !== 'custom' && (
                  <span style={{ fontWeight: 400, color: 'var(--text-muted)', fontSize: 12 }}> ({t('llmSettings.autoFill')})</span>
                )}
              </label>
              <NeuInput value={baseUrl} onChange={setBaseUrl} placeholder={EXAMPLE_BASE_URL} data-testid="llm-base-url" />
            </div>
          </div>
          {modelListOpen && models.length > 0 && (
            <div
              role="listbox"
              data-testid="llm-model-list"
              style={{
                position: 'absolute',
                left: 0,
                top: '100%',
                width: '45%',
                maxHeight: 200,
                overflowY: 'auto',
                zIndex: 10,
                marginTop: 4,
                borderRadius: 8,
                border: '1px solid var(--border)',
                background: 'var(--theme-container-bg, var(--neu-bg))',
                boxShadow: '0 4px 12px rgba(0, 0, 0, 0.15)',
              }}
            >
              {models.map((m) => (
                <div
                  key={m.id}
                  role="option"
                  aria-selected={m.id === modelId}
                  data-model={m.id}
                  onClick={() => {
                    setModelId(m.id);
                    setModelListOpen(false);
                  }}
                  style={{ padding: '8px 12px', cursor: 'pointer', borderBottom: '1px solid var(--border)' }}
                >
                  <div style={{ display: 'flex', alignItems: 'center', gap: 8, fontSize: 14, color: 'var(--text-primary)' }}>
                    {m.name}
                    {m.recommended && (
                      <span
                        style={{
                          fontSize: 11,
                          padding: '1px 6px',
                          borderRadius: 8,
                          background: 'var(--success-light)',
                          color: 'var(--success)',
                        }}
                      >
                        {t('llmSettings.recommended')}
                      </span>
                    )}
                  </div>
                  {m.description && <div style={{ fontSize: 12, color: 'var(--text-muted)' }}>{m.description}</div>}
                </div>
              ))}
            </div>
          )}
        </div>

        <div style={{ marginBottom: 16 }}>
          <label style={LABEL}>
            API Key
            {selected?.apiKeyUrl && (
              <a
                href={selected.apiKeyUrl}
                target="_blank"
                rel="noopener noreferrer"
                onClick={(e) => openKeyPage(e, selected.apiKeyUrl as string)}
                style={{ marginLeft: 8, fontWeight: 400, fontSize: 12, color: 'var(--accent)' }}
              >
                {t('llmSettings.getKey')} ↗
              </a>
            )}
          </label>
          <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
            <NeuInput
              type={keyShown ? 'text' : 'password'}
              value={keyShown ? apiKey : maskKey(apiKey)}
              onChange={(text) => setApiKey(keyShown ? text : editHiddenKey(apiKey, text))}
              placeholder={selected?.apiKeyPlaceholder ?? GENERIC_KEY_HINT}
              autoComplete="off"
              spellCheck={false}
              style={{ flex: 1 }}
              data-testid="llm-api-key"
            />
            <Button size="small" onClick={() => setKeyShown((shown) => !shown)}>
              {keyShown ? t('llmSettings.hide') : t('llmSettings.show')}
            </Button>
          </div>
          <p style={{ fontSize: 12, color: 'var(--text-muted)', margin: '6px 0 0' }}>{t('llmSettings.apiKeyLocalOnly')}</p>
        </div>

        <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', flexWrap: 'wrap', gap: 12 }}>
          <div style={{ display: 'flex', alignItems: 'center', gap: 8, flexWrap: 'wrap' }}>
            <Button onClick={() => void onTest()} disabled={test.status === 'testing'}>
              {test.status === 'testing' ? t('llmSettings.testing') : t('llmSettings.testConnection')}
            </Button>
            <Button variant="primary" onClick={onSave} disabled={saveStatus === 'saving'}>
              {saveStatus === 'saving' ? t('llmSettings.saving') : t('llmSettings.saveConfig')}
            </Button>
            {test.status === 'success' && (
              <span style={SUCCESS} data-testid="llm-test-result">
                ✓ {test.message}
              </span>
            )}
            {test.status === 'error' && (
              <span
                style={{ ...ERROR, maxWidth: 200, display: 'inline-block' }}
                title={test.message}
                data-testid="llm-test-result"
              >
                {cutMessage(test.message)}
              </span>
            )}
            <Outcome testId="llm-save-result" status={saveStatus} success={t('llmSettings.saved')} error={t('llmSettings.saveFailed')} />
          </div>
          <div style={{ display: 'flex', alignItems: 'center', gap: 8, flexWrap: 'wrap' }}>
            <Button onClick={onResetCurrent} disabled={resetStatus === 'resetting'}>
              {resetStatus === 'resetting' ? t('llmSettings.resetting') : t('llmSettings.resetCurrent')}
            </Button>
            <Button onClick={onResetAll} disabled={resetStatus === 'resetting'}>
              {t('llmSettings.resetAll')}
            </Button>
            <Outcome testId="llm-reset-result" status={resetStatus} success={t('llmSettings.resetDone')} error={t('llmSettings.resetFailed')} />
          </div>
        </div>
        <p style={{ fontSize: 12, color: 'var(--text-muted)', textAlign: 'right', margin: '8px 0 0' }}>
          {t('llmSettings.resetNote')}
        </p>
      </Card>

      <AiFeaturesCard />
    </div>
  );
}

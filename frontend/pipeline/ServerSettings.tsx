import { useCallback, useEffect, useRef, useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Card } from '../pages/components';
import { AppEvents, eventBus } from '../shell/eventBus';
import { fetchRegions, pingRegion, selectBestRegion, setControlPlaneUrl, type Region } from './regionService';
import { getDefaultControlPlaneUrl } from './serverAddress';
import { getServerConfig, saveServerConfig, type ServerConfig } from './serverConfig';

/** The nodes the tab offers, in grid order; the server's list decides which are online. */
export const NODE_GRID: readonly { id: string; nameKey: string }[] = [
  { id: 'cn-anhui', nameKey: 'serverSettings.nodeAnhui' },
  { id: 'cn-guangzhou', nameKey: 'serverSettings.nodeGuangzhou' },
  { id: 'cn-beijing', nameKey: 'serverSettings.nodeBeijing' },
  { id: 'cn-shanghai', nameKey: 'serverSettings.nodeShanghai' },
];

const GREEN = '#2ecc71';
const ORANGE = '#f39c12';
const RED = '#e74c3c';
const DOT_ONLINE = '#22c55e';
const DOT_OFFLINE = '#9ca3af';

/** A node's latency in milliseconds (-1: the probe failed), or a probe still running. */
export type Latency = number | 'testing';

interface StatusLine {
  success: boolean;
  message: string;
}

/** How a latency is shown: its text and colour (null colour: muted). */
export function latencyLabel(value: Latency, testingText: string, timeoutText: string): { text: string; color: string | null } {
  if (value === 'testing') return { text: testingText, color: null };
  if (value < 0) return { text: timeoutText, color: RED };
  const text = `${value}ms`;
  if (value < 100) return { text, color: GREEN };
  if (value < 300) return { text, color: ORANGE };
  return { text, color: RED };
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

const LABEL: CSSProperties = { fontSize: 14, fontWeight: 500, color: 'var(--text-primary)' };

/**
 * The "server" settings tab: connects to the control plane, shows which nodes are online,
 * measures them and stores the chosen node. Every change of node is announced on the event bus
 * so the connection status checks the server again.
 */
export function ServerSettings() {
  const { t } = useTranslation();
  const [config, setConfigState] = useState<ServerConfig>(getServerConfig);
  const [regions, setRegions] = useState<Region[]>([]);
  const [latencies, setLatencies] = useState<Record<string, Latency>>({});
  const [connecting, setConnecting] = useState(false);
  const [testing, setTesting] = useState(false);
  const [status, setStatus] = useState<StatusLine | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Handlers that finish later read the newest config, not the one of their render.
  const configRef = useRef(config);
  const address = getDefaultControlPlaneUrl();

  const chooseNode = useCallback((regionId: string) => {
    const next = { ...configRef.current, regionId };
    configRef.current = next;
    setConfigState(next);
    saveServerConfig(next);
  }, []);

  const connect = useCallback(async () => {
    setConnecting(true);
    setStatus(null);
    setError(null);
    setRegions([]);
    try {
      // The built-in address replaces any other one stored earlier.
      setControlPlaneUrl(address);
      const answer = await fetchRegions(address);
      if (answer.regions.length === 0) {
        setStatus({ success: false, message: t('serverSettings.noNodesReturned') });
        return;
      }
      setRegions(answer.regions);
      if (!answer.regions.some((r) => r.id === configRef.current.regionId)) {
        chooseNode(answer.defaultRegion || answer.regions[0].id);
      }
      setStatus({ success: true, message: t('serverSettings.connectSuccess', { count: answer.regions.length }) });
      eventBus.emit(AppEvents.SERVER_CONNECTION_CHANGED);
    } catch (err) {
      const message = `${t('serverSettings.connectFailed')}: ${errorText(err)}`;
      setStatus({ success: false, message });
      setError(message);
    } finally {
      setConnecting(false);
    }
  }, [address, chooseNode, t]);

  // Every opening connects at once.
  useEffect(() => {
    void connect();
    // Only on mount: the button connects again.
  }, []);

  const speedTest = async () => {
    const list = regions;
    setTesting(true);
    setLatencies((prev) => ({ ...prev, ...Object.fromEntries(list.map((r) => [r.id, 'testing' as const])) }));
    await Promise.all(
      list
        .filter((r) => r.status === 'online')
        .map(async (r) => {
          const ms = await pingRegion(r);
          setLatencies((prev) => ({ ...prev, [r.id]: ms }));
        }),
    );
    setTesting(false);
  };

  const autoSelect = async () => {
    const list = regions;
    if (list.length === 0) return;
    setTesting(true);
    try {
      const id = await selectBestRegion(list);
      chooseNode(id);
      const node = list.find((r) => r.id === id);
      setStatus({ success: true, message: t('serverSettings.autoSelectSuccess', { node: node?.name || id }) });
      eventBus.emit(AppEvents.SERVER_CONNECTION_CHANGED);
    } catch (err) {
      setStatus({ success: false, message: `${t('serverSettings.autoSelectFailed')}: ${errorText(err)}` });
    } finally {
      setTesting(false);
    }
  };

  const onNodeClick = (id: string) => {
    chooseNode(id);
    setStatus(null);
    eventBus.emit(AppEvents.SERVER_CONNECTION_CHANGED);
  };

  return (
    <Card title={t('serverSettings.title')} subtitle={t('serverSettings.subtitle')}>
      <div data-testid="server-settings">
        <div style={{ ...LABEL, marginBottom: 8 }}>{t('serverSettings.serverAddress')}</div>
        <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
          <input
            readOnly
            value={address}
            data-testid="server-address"
            style={{
              flex: 1,
              padding: '8px 12px',
              borderRadius: 8,
              border: '1px solid var(--border)',
              background: 'var(--neu-bg)',
              color: 'var(--text-secondary)',
              fontSize: 14,
              fontFamily: 'inherit',
            }}
          />
          <Button variant="primary" onClick={() => void connect()} disabled={connecting}>
            {connecting ? t('serverSettings.connecting') : t('serverSettings.connect')}
          </Button>
        </div>
        {status && (
          <div data-testid="server-status" style={{ marginTop: 8, fontSize: 13, color: status.success ? GREEN : RED }}>
            {status.message}
          </div>
        )}

        <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginTop: 20, marginBottom: 10 }}>
          <span style={LABEL}>{t('serverSettings.selectNode')}</span>
          {regions.length > 0 && (
            <>
              <Button size="small" onClick={() => void speedTest()} disabled={testing}>
                📡 {testing ? t('serverSettings.testing') : t('serverSettings.speedTest')}
              </Button>
              <Button size="small" variant="primary" onClick={() => void autoSelect()} disabled={testing}>
                ✨ {t('serverSettings.autoSelect')}
              </Button>
            </>
          )}
        </div>

        <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 10 }} data-testid="node-grid">
          {NODE_GRID.map((node) => {
            const online = regions.some((r) => r.id === node.id && r.status === 'online');
            const selected = config.regionId === node.id;
            const latency = latencies[node.id];
            const label = online && latency !== undefined ? latencyLabel(latency, t('serverSettings.testing'), t('serverSettings.timeout')) : null;
            return (
              <div
                key={node.id}
                role="button"
                aria-pressed={selected}
                aria-disabled={!online}
                data-node={node.id}
                data-online={online}
                onClick={online ? () => onNodeClick(node.id) : undefined}
                style={{
                  display: 'flex',
                  alignItems: 'center',
                  gap: 8,
                  padding: selected ? '10px 12px' : '11px 13px',
                  borderRadius: 8,
                  border: selected ? '2px solid var(--accent)' : '1px solid var(--border)',
                  background: selected ? 'rgba(34, 197, 94, 0.08)' : 'var(--neu-bg)',
                  opacity: online ? 1 : 0.6,
                  cursor: online ? 'pointer' : 'not-allowed',
                }}
              >
                <span
                  data-testid="node-dot"
                  style={{ width: 8, height: 8, borderRadius: '50%', background: online ? DOT_ONLINE : DOT_OFFLINE, flexShrink: 0 }}
                />
                <span
                  style={{
                    flex: 1,
                    fontSize: 14,
                    fontWeight: selected ? 500 : 400,
                    color: online ? 'var(--text-primary)' : 'var(--text-muted)',
                  }}
                >
                  {t(node.nameKey)}
                </span>
                {label && (
                  <span data-testid="node-latency" style={{ fontSize: 12, color: label.color ?? 'var(--text-muted)' }}>
                    {label.text}
                  </span>
                )}
              </div>
            );
          })}
        </div>

        {error !== null && regions.length === 0 && (
          <div data-testid="server-no-nodes" style={{ marginTop: 12, color: RED, textAlign: 'center', fontSize: 13 }}>
            ⚠️ {t('serverSettings.cannotGetNodes')}
          </div>
        )}

        <div
          style={{
            marginTop: 16,
            padding: '10px 12px',
            borderRadius: 8,
            background: 'var(--neu-bg)',
            color: 'var(--text-muted)',
            fontSize: 12,
          }}
        >
          💡 {t('serverSettings.tip')}
        </div>
      </div>
    </Card>
  );
}

import { useEffect, useState } from 'react';
import { getVersion, isInShell } from '../../bridge';
import { formatVersionLabel } from './versionLabel';

export function VersionLabel() {
  const [version, setVersion] = useState('');
  useEffect(() => {
    if (!isInShell()) return undefined;
    let alive = true;
    getVersion()
      .then((v) => alive && setVersion(v))
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);
  return (
    <div data-testid="version-label" style={{ color: 'var(--theme-text, #1e293b)', fontSize: 12, padding: '8px 4px', opacity: 0.6 }}>
      {formatVersionLabel(version)}
    </div>
  );
}

/**
 * The sidebar's version text: "2.9.1" reads "v2.91", "2.9.0" reads "v2.9", longer parts stay
 * dotted ("v2.10.3"), anything else is shown as it is, and an unknown version is "vdev".
 */
export function formatVersionLabel(version: string): string {
  const m = /^(\d+)\.(\d+)\.(\d+)/.exec(version);
  if (!m) return version ? `v${version}` : 'vdev';
  const [, major, minor, patch] = m as unknown as [string, string, string, string];
  if (patch === '0') return `v${major}.${minor}`;
  if (minor.length === 1 && patch.length === 1) return `v${major}.${minor}${patch}`;
  return `v${major}.${minor}.${patch}`;
}

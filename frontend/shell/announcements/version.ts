// Version texts as the server and the shell give them ("2.9.1"): compared part by part, a
// missing or non-numeric part counting as 0, so 2.9 equals 2.9.0 and 2.10.0 is newer than 2.9.9.

function parts(version: string): number[] {
  return version.split('.').map((p) => {
    const n = Number(p);
    return Number.isFinite(n) ? n : 0;
  });
}

/** Negative when a is older than b, positive when newer, 0 when they are the same version. */
export function compareVersions(a: string, b: string): number {
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  return 0;
}

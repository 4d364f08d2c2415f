import { afterAll } from 'vitest';

// The tests run under Node; the page's own types know nothing of its process object.
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;

/** Runs this test file's dates in the zone `tz`, giving the previous zone back afterwards. */
export function useTimeZone(tz: string): void {
  const previous = env.TZ;
  env.TZ = tz;
  afterAll(() => {
    if (previous === undefined) delete env.TZ;
    else env.TZ = previous;
  });
}

import { vi } from 'vitest';
import { startCloudServer, type CloudServer, type CloudServerOptions } from '../../e2e/fakes/cloudServer.mjs';
import { installFakeBridge, type Answer, type FakeBridge } from './fakeBridge';
import { resetServerConfigCache } from '../pipeline/serverConfig';

export type { CloudServer, RecordedRequest } from '../../e2e/fakes/cloudServer.mjs';

/** The build's address the fake shell reports (a reserved name nothing answers). */
export const BUILT_IN_URL = 'https://speech.example.com';

// Taken before any test can install fake timers: waiting for a real server answer needs real time.
const realSetTimeout = globalThis.setTimeout;

/** Waits in real time until `check` holds, so that network answers arrive while fake timers are on. */
export async function until(check: () => boolean, what = 'the condition', limitMs = 15_000): Promise<void> {
  const end = Date.now() + limitMs;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => realSetTimeout(r, 2));
  }
}

export interface PageWithServer {
  server: CloudServer;
  bridge: FakeBridge;
}

/**
 * Starts the fake cloud server and points the page at it the way the program does when started
 * with SORVANEL_CONTROL_PLANE_URL; the server configuration starts unloaded.
 */
export async function startServerForPage(
  options: CloudServerOptions = {},
  script: Record<string, Answer> = {},
): Promise<PageWithServer> {
  const server = await startCloudServer(options);
  const bridge = installFakeBridge(script, {
    config: { defaultControlPlaneUrl: BUILT_IN_URL, environmentControlPlaneUrl: server.url },
  });
  resetServerConfigCache();
  return { server, bridge };
}

/** Silences the pipeline's info and debug lines; returns the spy of console.warn. */
export function quietConsole() {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  return vi.spyOn(console, 'warn').mockImplementation(() => {});
}

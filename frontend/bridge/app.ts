import { invoke } from './core';
import { injectedBridge, SHELL_OPS } from './native';

/** The application's version as the shell reports it ("2.9.1"); rejects outside the shell. */
export async function getVersion(): Promise<string> {
  const v = await invoke<unknown>(SHELL_OPS.appVersion);
  if (typeof v !== 'string') throw new Error('版本号格式无效');
  return v;
}

export interface ShellControlPlaneUrls {
  /** The speech server's control-plane address the program was built with. */
  builtIn: string | null;
  /** SORVANEL_CONTROL_PLANE_URL as the program found it at start; null when unset. */
  environment: string | null;
}

/** The control-plane addresses the shell hands the page; both null outside the shell. */
export function shellControlPlaneUrls(): ShellControlPlaneUrls {
  const config = injectedBridge()?.config;
  const text = (v: unknown) => (typeof v === 'string' && v.trim() !== '' ? v : null);
  return { builtIn: text(config?.defaultControlPlaneUrl), environment: text(config?.environmentControlPlaneUrl) };
}

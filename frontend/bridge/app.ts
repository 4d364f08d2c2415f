import { invoke } from './core';
import { SHELL_OPS } from './native';

/** The application's version as the shell reports it ("2.9.1"); rejects outside the shell. */
export async function getVersion(): Promise<string> {
  const v = await invoke<unknown>(SHELL_OPS.appVersion);
  if (typeof v !== 'string') throw new Error('版本号格式无效');
  return v;
}

// Where the speech server is: the control-plane address the program was built with (or that
// SORVANEL_CONTROL_PLANE_URL gave it at start), and the rule every address that receives the
// API key, audio or text must follow.
import { shellControlPlaneUrls } from '../bridge';

/**
 * The control-plane address of a page built on its own. Inside the desktop program the program's
 * build value takes its place (the CMake variable DEFAULT_CONTROL_PLANE_URL, same default).
 */
export const DEFAULT_CONTROL_PLANE_URL = 'https://speech.example.com';

// The loopback names the page's content security policy lets plain http reach.
const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

/** https, or http to this machine: no key, audio or text leaves the machine unencrypted. */
export function isAllowedServerAddress(address: string): boolean {
  let url: URL;
  try {
    url = new URL(address.trim());
  } catch {
    return false;
  }
  if (url.protocol === 'https:') return true;
  return url.protocol === 'http:' && LOOPBACK_HOSTS.has(url.hostname);
}

export const ADDRESS_RULE_TEXT = '服务器地址必须以 https:// 开头（本机地址可用 http://）';

/** Blanks and one trailing "/" removed, as every base address is used. */
export function trimAddress(address: string): string {
  const t = address.trim();
  return t.endsWith('/') ? t.slice(0, -1) : t;
}

const warned = new Set<string>();
/** Warns once per address: the address is read before every request. */
export function warnRefusedAddress(tag: string, what: string, address: string): void {
  const key = `${tag}|${what}|${address}`;
  if (warned.has(key)) return;
  warned.add(key);
  console.warn(`${tag} ${what}不符合要求，已忽略（${ADDRESS_RULE_TEXT}）:`, address);
}

/**
 * The built-in control-plane address as this run sees it: SORVANEL_CONTROL_PLANE_URL when the
 * program was started with it, else the build's address; an address that breaks the rule is
 * skipped, and with none left the server counts as not configured (empty text).
 */
export function getDefaultControlPlaneUrl(): string {
  const shell = shellControlPlaneUrls();
  const candidates: [string, string | null][] = [
    ['环境变量 SORVANEL_CONTROL_PLANE_URL 的地址', shell.environment],
    ['内置服务器地址', shell.builtIn ?? DEFAULT_CONTROL_PLANE_URL],
  ];
  for (const [what, value] of candidates) {
    if (value === null) continue;
    const address = trimAddress(value);
    if (isAllowedServerAddress(address)) return address;
    warnRefusedAddress('[regionService]', what, address);
  }
  return '';
}

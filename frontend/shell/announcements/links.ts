import { openUrl } from '../../bridge';

/** Whether an address may be handed to the system's browser from a server's message. */
export function isHttpsUrl(url: string): boolean {
  try {
    return new URL(url).protocol === 'https:';
  } catch {
    return false;
  }
}

/**
 * Opens an address that a server's announcement or version answer carries in the system's
 * browser. Only https addresses are opened, and only by the browser: nothing is fetched, saved or
 * started by the program itself.
 */
export function openServerLink(url: string): void {
  if (!isHttpsUrl(url)) {
    console.warn('[links] 已忽略非 https 链接:', url);
    return;
  }
  openUrl(url).catch((err: unknown) => console.warn('[links] 打开链接失败:', err));
}

/** A date-time text as the web view's locale writes a date ("Jan 5, 2025"); "" when it is no date. */
export function formatDate(text: string | undefined): string {
  if (!text) return '';
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}

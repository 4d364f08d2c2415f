// Country flags from the flag-icons package, bundled with the page and served from its own
// assets, so no picture is ever fetched from the network.
const FLAGS = import.meta.glob<string>('../node_modules/flag-icons/flags/4x3/*.svg', {
  query: '?url',
  import: 'default',
  eager: true,
});

const byCode = new Map<string, string>();
for (const [path, url] of Object.entries(FLAGS)) {
  const code = /([a-z0-9-]+)\.svg$/.exec(path)?.[1];
  if (code) byCode.set(code, url);
}

/** The address of the flag of a lower-case country code, or null when there is none. */
export function flagUrl(code: string | null | undefined): string | null {
  return code ? (byCode.get(code.toLowerCase()) ?? null) : null;
}

// Makes the built index.html paint without further requests: the page's style sheet goes inline,
// the page's build is named in a meta element (the kept first frame is only used by the same
// build), and the script that puts the kept first frame in place goes inline after the root
// element. That script also loads the page's own script, named in another meta element instead of
// a script element, so that it is not fetched before the kept frame has been drawn. The web view
// fetches every file of ours through the program's own scheme in small reads, so each request
// saved or put off shortens the start.
import { rolldown } from 'rolldown';
import type { Plugin } from 'vite';

const RESTORE_ENTRY = decodeURIComponent(new URL('../shell/firstFrameRestore.ts', import.meta.url).pathname);

/** The built index.html with its style sheets inline, its build named and the restore script added. */
export function inlineStart(
  html: string,
  styleSheets: ReadonlyMap<string, string>,
  build: string,
  restoreScript: string,
): { html: string; inlined: string[] } {
  const inlined: string[] = [];
  let out = html.replace(/<link rel="stylesheet"[^>]*?href="\/([^"]+\.css)"[^>]*>/g, (tag, file: string) => {
    const css = styleSheets.get(file);
    if (css === undefined) return tag;
    if (/<\/style/i.test(css)) throw new Error(`${file} cannot be inlined: it contains "</style"`);
    inlined.push(file);
    return `<style>${css}</style>`;
  });
  const entries: string[] = [];
  out = out.replace(/\s*<script type="module" crossorigin src="(\/[^"]+\.js)"><\/script>/g, (_tag, src: string) => {
    entries.push(src);
    return '';
  });
  if (entries.length !== 1) throw new Error(`index.html must load one page script, found ${entries.length}`);
  if (/<\/script|<!--/i.test(restoreScript)) throw new Error('the restore script cannot be inlined');
  if (!/^[0-9a-f]+$/.test(build)) throw new Error(`bad build name ${build}`);
  const charset = out.match(/<meta charset="[^"]*"\s*\/?>/i);
  if (!charset || !out.includes('</body>')) throw new Error('index.html has no charset element or no body end');
  out = out.replace(
    charset[0],
    `${charset[0]}\n    <meta name="page-build" content="${build}" />\n    <meta name="page-script" content="${entries[0]}" />`,
  );
  out = out.replace('</body>', `  <script>${restoreScript.trim()}</script>\n  </body>`);
  return { html: out, inlined };
}

async function buildRestoreScript(): Promise<string> {
  const bundle = await rolldown({ input: RESTORE_ENTRY, logLevel: 'silent' });
  try {
    const { output } = await bundle.generate({ format: 'iife', minify: true });
    return output[0].code;
  } finally {
    await bundle.close();
  }
}

export function inlineStartPlugin(): Plugin {
  return {
    name: 'sorvanel-inline-start',
    apply: 'build',
    enforce: 'post',
    async generateBundle(_options, bundle) {
      const page = bundle['index.html'];
      if (!page || page.type !== 'asset') return;
      // The build's name: a digest of every file it emits but index.html.
      const parts: (string | Uint8Array)[] = [];
      const sheets = new Map<string, string>();
      for (const name of Object.keys(bundle).sort()) {
        const item = bundle[name]!;
        if (name === 'index.html') continue;
        parts.push(name, item.type === 'chunk' ? item.code : item.source);
        if (name.endsWith('.css') && item.type === 'asset') sheets.set(name, String(item.source));
      }
      const bytes = await new Blob(parts as BlobPart[]).arrayBuffer();
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
      const build = Array.from(digest.subarray(0, 8), (b) => b.toString(16).padStart(2, '0')).join('');
      const { html, inlined } = inlineStart(String(page.source), sheets, build, await buildRestoreScript());
      page.source = html;
      for (const name of inlined) delete bundle[name];
    },
  };
}

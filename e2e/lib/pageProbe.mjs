// Runs the page's own modules inside the real program's page: a small bundle of the named
// exports is built from frontend/ with the page's own bundler and injected through WebDriver, so a
// test can call them where the app runs them, under the page's origin, content security policy and
// bridge, before the pages that will call them exist.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { repoRoot } from './harness.mjs';

const frontend = path.join(repoRoot, 'frontend');

/**
 * Builds the script that defines `window[global]` with the given exports, e.g.
 * buildPageProbe('__server', { fetchRegions: 'pipeline/regionService' }) (paths under frontend/).
 * Run the returned script with session.execute once the page has loaded.
 */
export async function buildPageProbe(global, exports) {
  const { build } = await import(pathToFileURL(path.join(frontend, 'node_modules', 'vite', 'dist', 'node', 'index.js')).href);
  const dir = path.join(repoRoot, 'build', 'e2e-probes');
  fs.mkdirSync(dir, { recursive: true });
  const entry = path.join(dir, `${global.replace(/\W/g, '')}.ts`);
  const lines = Object.entries(exports).map(
    ([name, module]) => `import { ${name} } from ${JSON.stringify(path.join(frontend, module))};`,
  );
  lines.push(`(window as any)[${JSON.stringify(global)}] = { ${Object.keys(exports).join(', ')} };`);
  fs.writeFileSync(entry, lines.join('\n') + '\n');
  const out = await build({
    configFile: false,
    root: frontend,
    logLevel: 'silent',
    // Library builds leave this to their user; the page's own build replaces it the same way.
    define: { 'process.env.NODE_ENV': JSON.stringify('production') },
    build: { write: false, minify: false, lib: { entry, formats: ['iife'], name: 'pageProbe' } },
  });
  return (Array.isArray(out) ? out[0] : out).output[0].code + '\nreturn true;';
}

// Page modules for an end-to-end run: built from their sources with Vite into one script and
// loaded into the running page through the driver, so nothing of a test ships in the program.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { repoRoot } from './harness.mjs';

const frontend = path.join(repoRoot, 'frontend');

/**
 * Builds the modules (export name -> path under frontend/) as one script that, once run in the
 * page, leaves them on window[globalName].
 */
export async function buildPageModules(modules, globalName) {
  const { build } = await import(createRequire(path.join(frontend, 'package.json')).resolve('vite'));
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanel-page-modules-'));
  try {
    const entry = path.join(tmp, `${globalName}.ts`);
    fs.writeFileSync(entry, Object.entries(modules)
      .map(([name, file]) => `export * as ${name} from ${JSON.stringify(path.join(frontend, file))};`).join('\n'));
    const out = await build({
      root: frontend,
      configFile: false,
      logLevel: 'silent',
      build: { write: false, minify: false, lib: { entry, formats: ['iife'], name: globalName } },
    });
    const code = (Array.isArray(out) ? out[0] : out).output.find((o) => o.type === 'chunk').code;
    // The driver runs the script as a function: the bundle's top-level var stays local to it.
    return `${code}\nwindow.${globalName} = ${globalName}; return true;`;
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

// Size of the built main script, raw and Brotli-compressed (as the program embeds it): the
// interface as it is built, and the interface with the four cloud provider interfaces pulled
// into it the way a prompt node does, to show what they cost the start-up script.
//
//   node bench/page/bundle.mjs            (uses ui/node_modules; writes only to a temporary folder)

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import zlib from 'node:zlib';

import { repoRoot } from '../../tests/e2e/lib/app.js';

const ui = path.join(repoRoot, 'ui');
const { build } = await import(pathToFileURL(path.join(ui, 'node_modules/vite/dist/node/index.js')));

const PROVIDERS = ['OpenAIInterface', 'AnthropicInterface', 'GeminiInterface', 'PerplexityInterface'];

const brotli = (bytes) =>
  zlib.brotliCompressSync(bytes, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length;

function scripts(outDir) {
  const dir = path.join(outDir, 'assets');
  return fs
    .readdirSync(dir)
    .filter((name) => name.endsWith('.js'))
    .map((name) => {
      const bytes = fs.readFileSync(path.join(dir, name));
      return { name, raw: bytes.length, brotli: brotli(bytes) };
    });
}

async function measure(label, entry) {
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'cr-bundle-'));
  // The size check of the real build refuses other entries, so this build keeps the project's
  // plugins and settings but writes elsewhere and takes its own entry.
  await build({
    root: ui,
    configFile: path.join(ui, 'vite.config.js'),
    logLevel: 'error',
    build: {
      outDir,
      emptyOutDir: true,
      ...(entry ? { rolldownOptions: { input: entry } } : {}),
    },
    plugins: [{ name: 'bench-no-output-check', configResolved(config) {
      const i = config.plugins.findIndex((p) => p.name === 'cobalt-relay-exact-output');
      if (i >= 0 && entry) config.plugins.splice(i, 1);
    } }],
  });
  const list = scripts(outDir);
  fs.rmSync(outDir, { recursive: true, force: true });
  const kb = (n) => (n / 1000).toFixed(2) + ' kB';
  for (const s of list) console.log(`${label}: ${s.name} raw ${kb(s.raw)}, Brotli ${kb(s.brotli)}`);
}

await measure('as built', null);

const probe = path.join(ui, '.bench-entry.html');
const probeScript = path.join(ui, 'src', '.bench-entry.js');
fs.writeFileSync(
  probeScript,
  `import './main.js'\n` +
    PROVIDERS.map((p) => `import ${p} from './components/providers/${p}.vue'`).join('\n') +
    `\nwindow.__benchProviders = [${PROVIDERS.join(', ')}]\n`,
);
fs.writeFileSync(probe, fs.readFileSync(path.join(ui, 'index.html'), 'utf8').replace('/src/main.js', '/src/.bench-entry.js'));
try {
  await measure('with the cloud interfaces', probe);
} finally {
  fs.rmSync(probe, { force: true });
  fs.rmSync(probeScript, { force: true });
}
